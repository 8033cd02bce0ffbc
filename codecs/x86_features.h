// Which of the processor's optional instructions the codecs may use, asked
// once at start-up by the code that has a faster form for them (AES, SHA-1).
// Only x86 builds define TARVOK_X86_FEATURES; elsewhere the portable code runs.
#pragma once
#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#define TARVOK_X86_FEATURES 1
#include <cpuid.h>

// The instruction groups the codecs ask about.
enum X86Feature : uint32_t {
  X86_AES = 1u << 0,    // AESENC and friends (CPUID 1, ECX bit 25)
  X86_SSSE3 = 1u << 1,  // PSHUFB (CPUID 1, ECX bit 9)
  X86_SHA = 1u << 2,    // SHA1RNDS4 and friends (CPUID 7.0, EBX bit 29)
};

// The features of X86Feature that the processor has and the operating
// system lets run. All of them use the XMM registers: they count only
// where the system saves those registers on a task switch, which is taken
// as proven by XSAVE being enabled by the system (OSXSAVE) with the XMM
// state set in XCR0 (the rule that the CRC's carry-less multiplication
// follows too).
inline uint32_t X86Features() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const unsigned kOsxsave = 1u << 27, kAes = 1u << 25, kSsse3 = 1u << 9, kSse2 = 1u << 26;
  if (!(c & kOsxsave) || !(d & kSse2)) return 0;
  unsigned lo, hi;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
  const unsigned kXmmState = 1u << 1;
  if (!(lo & kXmmState)) return 0;
  uint32_t features = 0;
  if (c & kAes) features |= X86_AES;
  if (c & kSsse3) features |= X86_SSSE3;
  const unsigned kSha = 1u << 29;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & kSha)) features |= X86_SHA;
  return features;
}

// Functions that keep XMM values on the stack realign it on i686, where
// Windows promises 4-byte alignment only and the stub's code keeps to that.
#if defined(__i386__)
#define TARVOK_XMM_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TARVOK_XMM_REALIGN
#endif
#endif
