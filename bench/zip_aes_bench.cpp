// Zip AES against OpenSSL, measured in the same run.
//
// BM_KeyDerivation: ZipAesBegin for one entry (PBKDF2-HMAC-SHA1, 1000
// rounds, 34/50/66 bytes for AES-128/192/256, then the key set-ups), on the
// accelerated path where the processor has it and on the portable one;
// OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 for the same bytes beside it.
// BM_Decrypt: ZipAesDecrypt (AES-CTR and HMAC-SHA1 over the ciphertext)
// over 16 MiB in 2 KiB pieces (the stub's refills) and in 64 KiB pieces;
// beside it OpenSSL's AES-CTR (EVP) and HMAC-SHA1 (EVP_MAC) over the same
// pieces, and our AES-CTR and SHA-1 alone, to show where the time goes.
// Every figure is the median of 3 timed runs (processor time of the thread).
//
// zip_aes_bench builds the codecs as the host does (-O2);
// zip_aes_bench_oz builds them with -Oz, as the stub is built, so that its
// lines show what the stub's code runs at.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "codecs/zip_aes.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes RandomData(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 23);
  }
  return b;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median3(const std::function<void()>& fn) {
  double t[3];
  for (double& s : t) {
    double a = ThreadSeconds();
    fn();
    s = ThreadSeconds() - a;
  }
  std::sort(t, t + 3);
  return t[1];
}

// Arg 1 of each benchmark: 1 for the accelerated path (where the processor
// has it), 0 for the portable one. The choice is restored afterwards.
struct PathChoice {
  explicit PathChoice(int64_t accelerated) {
    ZipAesStartUp();
    if (!accelerated) AesTables.useAesNi = Sha1Speed.useShaNi = 0;
  }
  ~PathChoice() { ZipAesStartUp(); }
};

const char kPassword[] = "a password of the usual length";

void BM_KeyDerivation(benchmark::State& state) {
  const uint32_t strength = static_cast<uint32_t>(state.range(0));
  PathChoice path(state.range(1));
  const Bytes salt = RandomData(ZipAesSaltBytes(strength));
  const uint32_t derived = 4 * ZipAesSaltBytes(strength) + ZIP_AES_VERIFIER_BYTES;
  ZipAesRecord z;
  auto ours = [&] {
    for (int i = 0; i < 20; ++i) ZipAesBegin(&z, strength, kPassword, sizeof kPassword - 1, salt.data());
    benchmark::DoNotOptimize(z.verifier);
  };
  auto openssl = [&] {
    uint8_t out[2 * AES_256_KEY_BYTES + ZIP_AES_VERIFIER_BYTES];
    for (int i = 0; i < 20; ++i)
      PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, salt.data(), static_cast<int>(salt.size()),
                             ZIP_AES_ITERATIONS, static_cast<int>(derived), out);
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) ZipAesBegin(&z, strength, kPassword, sizeof kPassword - 1, salt.data());
  const double o = Median3(ours) / 20, s = Median3(openssl) / 20;
  state.counters["us_per_entry"] = o * 1e6;
  state.counters["openssl_us"] = s * 1e6;
  state.counters["x_openssl"] = s / o;
  state.counters["aesni"] = AesTables.useAesNi;
  state.counters["shani"] = Sha1Speed.useShaNi;
}
BENCHMARK(BM_KeyDerivation)
    ->ArgsProduct({{ZIP_AES_128, ZIP_AES_192, ZIP_AES_256}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// OpenSSL's AES-256-CTR and HMAC-SHA1 over the same pieces. Its counter
// block is big-endian and ours little-endian; the work is the same.
struct OpenSslCtrHmac {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC* macType = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = EVP_MAC_CTX_new(macType);
  OpenSslCtrHmac() {
    const Bytes key = RandomData(32), iv(16);
    EVP_EncryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, key.data(), iv.data());
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac, key.data(), 32, params);
  }
  ~OpenSslCtrHmac() {
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(macType);
    EVP_CIPHER_CTX_free(cipher);
  }
  void Decrypt(uint8_t* data, size_t n) {
    int got;
    EVP_MAC_update(mac, data, n);
    EVP_EncryptUpdate(cipher, data, &got, data, static_cast<int>(n));
  }
};

void BM_Decrypt(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  PathChoice path(state.range(1));
  static Bytes data = RandomData(16u << 20);
  const Bytes salt = RandomData(ZIP_AES_MAX_SALT_BYTES);
  ZipAesRecord z;
  ZipAesBegin(&z, ZIP_AES_256, kPassword, sizeof kPassword - 1, salt.data());
  auto pieces = [&](const std::function<void(uint8_t*, uint32_t)>& fn) {
    for (size_t at = 0; at < data.size(); at += piece)
      fn(data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
    benchmark::ClobberMemory();
  };
  auto ours = [&] { pieces([&](uint8_t* p, uint32_t n) { ZipAesDecrypt(&z, p, n); }); };
  // SHA-1 alone over the same pieces: ours less this is the counter mode.
  Sha1Record h;
  Sha1Begin(&h);
  auto sha1 = [&] { pieces([&](uint8_t* p, uint32_t n) { Sha1Update(&h, p, n); }); };
  OpenSslCtrHmac peer;
  auto openssl = [&] { pieces([&](uint8_t* p, size_t n) { peer.Decrypt(p, n); }); };
  for (auto _ : state) ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  const double o = Median3(ours), s = Median3(sha1), p = Median3(openssl);
  const double mb = static_cast<double>(data.size()) / 1e6;
  state.counters["MBps"] = mb / o;
  state.counters["sha1_MBps"] = mb / s;
  state.counters["ctr_MBps"] = o > s ? mb / (o - s) : 0;
  state.counters["openssl_MBps"] = mb / p;
  state.counters["x_openssl"] = p / o;
  state.counters["aesni"] = AesTables.useAesNi;
  state.counters["shani"] = Sha1Speed.useShaNi;
}
BENCHMARK(BM_Decrypt)->ArgsProduct({{2048, 65536}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
