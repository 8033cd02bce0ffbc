// Authenticode signing of a finished self-extractor by osslsigncode.
#pragma once
#include <string>

namespace mksfx {

struct SignOptions {
  std::string cert, key;  // PEM certificate (chain) and private key
  std::string passFile;   // the key's password, from this file; empty: none
};

// The osslsigncode program on PATH; throws Failure when there is none.
std::string FindSigner();

// Signs `in` into `out`, which must not exist yet. Throws Failure
// with osslsigncode's own messages when it fails.
void SignFile(const std::string& signer, const SignOptions& options, const std::string& in, const std::string& out);

}  // namespace mksfx
