#include "tools/mksfx/sign.h"

#include <cstdlib>
#include <vector>

#include "tools/mksfx/common.h"
#include "tools/mksfx/os.h"

namespace mksfx {

std::string FindSigner() {
  std::string signer = os::FindProgram("osslsigncode");
  if (signer.empty())
    throw Failure(
        "--sign-with: osslsigncode is not on PATH (install it, or sign the finished file "
        "afterwards); nothing was written");
  return signer;
}

void SignFile(const std::string& signer, const SignOptions& o, const std::string& in, const std::string& out) {
  std::vector<std::string> args = {signer, "sign", "-certs", o.cert, "-key", o.key};
  if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
  // A fixed signing time makes the signed file reproducible too.
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch && *epoch) args.insert(args.end(), {"-time", epoch});
  args.insert(args.end(), {"-in", in, "-out", out});

  // Its report (on stdout or stderr, by version) is kept and shown only
  // when it fails.
  os::ProgramResult result;
  if (!os::RunProgram(args, result)) throw Failure("cannot run " + signer + ": " + os::ErrorText());
  os::FileInfo made;
  bool ok = result.exited && result.code == 0 && os::Stat(out, made) && made.size > 0;
  if (!ok) {
    std::string why = (result.exited ? "exit status " : "signal ") + std::to_string(result.code);
    std::string& report = result.output;
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
    std::string indented;
    for (size_t start = 0; start < report.size();) {
      size_t end = report.find('\n', start);
      if (end == std::string::npos) end = report.size();
      size_t lineEnd = end > start && report[end - 1] == '\r' ? end - 1 : end;
      indented += "\n  osslsigncode: " + report.substr(start, lineEnd - start);
      start = end + 1;
    }
    throw Failure("--sign-with: osslsigncode failed (" + why + "), so the self-extractor was not written" + indented);
  }
}

}  // namespace mksfx
