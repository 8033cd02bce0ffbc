// mksfx: the command line of the builder.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/exit_code.h"
#include "codecs/zip_aes.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/sfx.h"
#include "tools/mksfx/zip_records.h"

namespace {

using mksfx::Failure;

const char kUsage[] =
    "Usage: mksfx [OPTION]... -o OUT.exe PATH...\n"
    "       mksfx [OPTION]... -o OUT.exe --zip ARCHIVE.zip\n"
    "       mksfx --test [--password PASSWORD] FILE.exe\n"
    "       mksfx --list FILE.exe\n"
    "Make a self-extractor for Windows from files and folders, or from an existing ZIP.\n"
    "\n"
    "Input and output:\n"
    "  -o, --output OUT.exe     the self-extractor to write (written under a temporary\n"
    "                           name beside it and renamed when complete)\n"
    "  PATH...                  files and folders to compress; a folder is stored under\n"
    "                           its own name, or only its contents when PATH ends in \"/\"\n"
    "                           or is \".\"; folders recursively, sorted by name, empty\n"
    "                           folders as folder entries\n"
    "      --zip ARCHIVE.zip    wrap an existing ZIP: entries are copied unchanged, only\n"
    "                           the offsets of its central directory and end record move;\n"
    "                           encrypted entries turn on --password-prompt\n"
    "      --archive-beside     write the archive beside OUT.exe, in OUT.zip (the same\n"
    "                           name with the extension .zip), where the stub reads it;\n"
    "                           chosen without asking when the archive could take the\n"
    "                           .exe to 2 GiB. Keep the two files together\n"
    "      --stub FILE.exe      the stub image (default: stub32.exe beside mksfx, else\n"
    "                           in " MKSFX_INSTALLED_STUB_FOLDER
    " from mksfx's folder)\n"
    "      --level N            compression level 0-9 (0 stores; default 9)\n"
    "      --encrypt PASSWORD   encrypt every file with AES-256 (zip AES, AE-2: CRC 0,\n"
    "                           the authentication code checks the data) and set\n"
    "                           --password-prompt; the salt is random, so the output\n"
    "                           then differs from build to build\n"
    "      --encrypt-from-file FILE  the same, with the password from FILE's first line\n"
    "      --encryption KIND    how --encrypt encrypts: aes256 (the default), aes192,\n"
    "                           aes128, or traditional (the old ZIP encryption, which\n"
    "                           known-plaintext attacks break: only for old readers)\n"
    "      --sign-with CERT KEY sign the finished self-extractor (Authenticode) with\n"
    "                           osslsigncode, which must be on PATH: CERT and KEY are\n"
    "                           PEM files (certificate chain, private key); with\n"
    "                           SOURCE_DATE_EPOCH set, it is the signing time. If\n"
    "                           osslsigncode is missing or fails, nothing is written:\n"
    "                           OUT.exe is not created and a previous OUT.exe stays\n"
    "                           as it was (exit status 1). Not with --crc-whole-image\n"
    "                           or --span\n"
    "      --sign-pass-file FILE  the password of KEY, read from FILE by osslsigncode\n"
    "\n"
    "What the self-extractor shows and does:\n"
    "      --folder TEXT        default folder to unzip into (\".\" is the exe's own folder;\n"
    "                           at most 260 bytes)\n"
    "      --prompt TEXT        a message shown at start-up (at most 513 bytes)\n"
    "      --prompt-buttons ok|yesno|okcancel  the start-up prompt's buttons (default ok)\n"
    "      --caption TEXT       the start-up prompt's caption (at most 64 bytes)\n"
    "      --caption-as-title   use the caption as the main dialog's title\n"
    "      --info TEXT, --info @FILE  text shown by the -info switch (at most 511 bytes)\n"
    "      --overwrite          start with \"Overwrite files without prompting\" checked\n"
    "      --auto               unzip at once, without waiting for the Unzip button\n"
    "      --no-zone-mark       do not pass the self-extractor's Mark-of-the-Web (the\n"
    "                           zone it was downloaded from) on to the files it writes\n"
    "      --silent             unzip at once with no window and no box at all, for\n"
    "                           deployment tools (as if started with -silent; -noauto\n"
    "                           brings the dialog back); what a box would say goes to\n"
    "                           the starting console and to the -log FILE\n"
    "      --password-prompt    ask for the password before the first unzip\n"
    "      --no-image-crc       store no image CRC (the image is then not checked)\n"
    "      --crc-whole-image    let the image CRC cover the PE headers too; the PE\n"
    "                           checksum is then 0 and the file cannot be signed\n"
    "                           (default: the CRC starts after the PE headers)\n"
    "      --no-end-check       do not record the end record's offset for checking\n"
    "\n"
    "Installers:\n"
    "      --run \"PROGRAM [ARGUMENTS]\"  after a successful unzip, run PROGRAM, a file\n"
    "                           of the archive named relative to the unzip folder\n"
    "                           (quote it inside the text when it holds a blank), in\n"
    "                           that folder, with ARGUMENTS as given; the\n"
    "                           self-extractor waits and ends with its exit code.\n"
    "                           .exe starts directly, .bat and .cmd through the\n"
    "                           system's cmd.exe /d /c, .msi through msiexec.exe /i;\n"
    "                           a PROGRAM that the unzip did not write is never run\n"
    "      --temp               with --run: unzip without asking into a new private\n"
    "                           folder under the user's temporary folder, and remove\n"
    "                           that folder when PROGRAM has ended (or the unzip failed)\n"
    "      --elevate            ask for administrator rights when started (the\n"
    "                           manifest's run level becomes requireAdministrator);\n"
    "                           with --run it needs --temp\n"
    "  Example: mksfx -o setup.exe --temp --run \"setup.exe /quiet\" dist/\n"
    "\n"
    "Exit codes of the self-extractor (for scripts and installers that start it):\n"
    "  0  unzipped, or -info shown\n"
    "  1  failed: refused at start-up (header corrupt, damaged, incomplete, Windows\n"
    "     too old), damaged archive, read or write error, unsafe or unrepresentable\n"
    "     name, wrong or missing password, a folder that cannot be made or is refused\n"
    "  2  stopped by the user: No or Cancel at the start-up prompt, Close without\n"
    "     unzipping, Yes at the abort question, Cancel at an overwrite question, a\n"
    "     diskette prompt or the password prompt\n"
    "  In the dialog the last Unzip decides. With --run, PROGRAM's own exit code\n"
    "  once it has run. A silent run (-silent, --silent) has nobody to ask: an\n"
    "  existing file without --overwrite, a diskette to insert or a password fail\n"
    "  it with 1, and the start-up prompt is taken as answered Yes.\n"
    "\n"
    "Spanned diskette sets:\n"
    "      --span SIZE          spread the archive over diskettes of SIZE bytes (k and m\n"
    "                           for KiB and MiB: 1440k, or 1457664 for the room on a\n"
    "                           1.44 MB diskette): one folder per diskette beside OUT.exe\n"
    "                           (disk1/, disk2/, ...), each with the volume label printed\n"
    "      --span-names exe|zip the file on each diskette: OUT.EXE everywhere (exe), or\n"
    "                           OUT.EXE and OUT.ZIP on disk 1 and OUT.ZIP after (zip,\n"
    "                           the default)\n"
    "                           --zip NAME.zip with NAME.z01, NAME.z02, ... beside it (a\n"
    "                           split archive) puts one part on each diskette, .ZIP names\n"
    "\n"
    "Checking:\n"
    "      --test               verify FILE: configuration block, image CRC, entry point,\n"
    "                           end record, PE checksum and every entry's CRC\n"
    "      --password PASSWORD  the password for --test on encrypted entries, and for\n"
    "                           the test of a --zip's encrypted entries when building\n"
    "      --no-verify          do not test the finished file before it takes its name\n"
    "                           (by default mksfx tests it as --test does and writes\n"
    "                           nothing when the test fails)\n"
    "      --list               list FILE's settings and entries\n"
    "  -q, --quiet              print nothing on success: no notes and no progress\n"
    "                           line (which is drawn on stderr, while building,\n"
    "                           only when stderr is a terminal)\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "File names: an ASCII name is stored as it is; any other name is stored as UTF-8\n"
    "with general purpose flag bit 11 set, and a file name that is not valid UTF-8\n"
    "is refused (rename it). --zip keeps the archive's names and flags unchanged.\n"
    "Texts are stored as given, byte for byte (8-bit ANSI). File times are stored as\n"
    "DOS local time of this machine's time zone (TZ), rounded up to an even second,\n"
    "the way Info-ZIP zip stores them. The same inputs, options, time zone and zlib\n"
    "give a byte-identical self-extractor (unless --encrypt is used); nothing is\n"
    "time-stamped. Exit status: 0 on success, 1 on any failure, 2 on a usage error.\n";

static_assert(EXIT_UNZIPPED == 0 && EXIT_FAILED == 1 && EXIT_STOPPED == 2,
              "the help text lists the self-extractor's exit codes by number");

enum Option {
  OPT_ZIP = 256,
  OPT_STUB,
  OPT_LEVEL,
  OPT_ENCRYPT,
  OPT_ENCRYPT_FILE,
  OPT_ENCRYPTION,
  OPT_FOLDER,
  OPT_PROMPT,
  OPT_PROMPT_BUTTONS,
  OPT_CAPTION,
  OPT_CAPTION_TITLE,
  OPT_INFO,
  OPT_OVERWRITE,
  OPT_AUTO,
  OPT_SILENT,
  OPT_NO_ZONE_MARK,
  OPT_PASSWORD_PROMPT,
  OPT_NO_CRC,
  OPT_WHOLE_CRC,
  OPT_NO_END,
  OPT_TEST,
  OPT_PASSWORD,
  OPT_LIST,
  OPT_NO_VERIFY,
  OPT_SPAN,
  OPT_SPAN_NAMES,
  OPT_ARCHIVE_BESIDE,
  OPT_SIGN_WITH,
  OPT_SIGN_PASS_FILE,
  OPT_RUN,
  OPT_TEMP,
  OPT_ELEVATE,
};

const struct option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"zip", required_argument, nullptr, OPT_ZIP},
    {"stub", required_argument, nullptr, OPT_STUB},
    {"level", required_argument, nullptr, OPT_LEVEL},
    {"encrypt", required_argument, nullptr, OPT_ENCRYPT},
    {"encrypt-from-file", required_argument, nullptr, OPT_ENCRYPT_FILE},
    {"encryption", required_argument, nullptr, OPT_ENCRYPTION},
    {"folder", required_argument, nullptr, OPT_FOLDER},
    {"prompt", required_argument, nullptr, OPT_PROMPT},
    {"prompt-buttons", required_argument, nullptr, OPT_PROMPT_BUTTONS},
    {"caption", required_argument, nullptr, OPT_CAPTION},
    {"caption-as-title", no_argument, nullptr, OPT_CAPTION_TITLE},
    {"info", required_argument, nullptr, OPT_INFO},
    {"overwrite", no_argument, nullptr, OPT_OVERWRITE},
    {"auto", no_argument, nullptr, OPT_AUTO},
    {"silent", no_argument, nullptr, OPT_SILENT},
    {"no-zone-mark", no_argument, nullptr, OPT_NO_ZONE_MARK},
    {"password-prompt", no_argument, nullptr, OPT_PASSWORD_PROMPT},
    {"no-image-crc", no_argument, nullptr, OPT_NO_CRC},
    {"crc-whole-image", no_argument, nullptr, OPT_WHOLE_CRC},
    {"no-end-check", no_argument, nullptr, OPT_NO_END},
    {"test", no_argument, nullptr, OPT_TEST},
    {"password", required_argument, nullptr, OPT_PASSWORD},
    {"list", no_argument, nullptr, OPT_LIST},
    {"span", required_argument, nullptr, OPT_SPAN},
    {"span-names", required_argument, nullptr, OPT_SPAN_NAMES},
    {"archive-beside", no_argument, nullptr, OPT_ARCHIVE_BESIDE},
    {"sign-with", required_argument, nullptr, OPT_SIGN_WITH},
    {"sign-pass-file", required_argument, nullptr, OPT_SIGN_PASS_FILE},
    {"run", required_argument, nullptr, OPT_RUN},
    {"temp", no_argument, nullptr, OPT_TEMP},
    {"elevate", no_argument, nullptr, OPT_ELEVATE},
    {"no-verify", no_argument, nullptr, OPT_NO_VERIFY},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "mksfx: %s\nTry 'mksfx --help' for more information.\n", message.c_str());
  std::exit(2);
}

// A text file's contents without one final line break.
std::string TextFromFile(const std::string& path) {
  mksfx::Bytes b = mksfx::ReadWholeFile(path);
  std::string s(b.begin(), b.end());
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::string FirstLine(const std::string& path) {
  mksfx::Bytes b = mksfx::ReadWholeFile(path);
  std::string s(b.begin(), b.end());
  if (size_t end = s.find('\n'); end != std::string::npos) s.resize(end);
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// The stub taken without --stub: the i686 one, the product.
constexpr char DEFAULT_STUB_NAME[] = "stub32.exe";

// The default stub beside this program (the build's out/ folder, the
// Windows archive), else in the install layout's data folder; when neither
// holds one, the name beside the program, so that the refusal names where
// a stub is looked for first.
std::string DefaultStub() {
  const std::string folder = mksfx::os::ProgramFolder();
  std::string beside = folder + DEFAULT_STUB_NAME;
  // Without the program's folder, the installed one cannot be named: a
  // relative name would count from the current folder.
  if (folder.empty() || mksfx::os::Exists(beside)) return beside;
  const std::string installed = folder + MKSFX_INSTALLED_STUB_FOLDER + DEFAULT_STUB_NAME;
  return mksfx::os::Exists(installed) ? installed : beside;
}

int Run(int argc, char** argv) {
  mksfx::BuildOptions o;
  bool test = false, list = false, encrypt = false, passwordPrompt = false, encryptionChosen = false;
  std::string password, encryptFile;
  int opt;
  opterr = 0;
  while ((opt = getopt_long(argc, argv, ":o:qhV", kOptions, nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    switch (opt) {
      case 'o': o.output = arg; break;
      case OPT_ZIP: o.zip = arg; break;
      case OPT_STUB: o.stub = arg; break;
      case OPT_LEVEL:
        if (arg.size() != 1 || arg[0] < '0' || arg[0] > '9') UsageError("--level: expected 0 to 9, got '" + arg + "'");
        o.compress.level = arg[0] - '0';
        break;
      case OPT_ENCRYPT:
        o.compress.password = arg;
        encrypt = true;
        break;
      case OPT_ENCRYPT_FILE:
        encryptFile = arg;
        encrypt = true;
        break;
      case OPT_ENCRYPTION:
        encryptionChosen = true;
        if (arg == "traditional") {
          o.compress.encryption = mksfx::Encryption::TRADITIONAL;
        } else if (arg == "aes128" || arg == "aes192" || arg == "aes256") {
          o.compress.encryption = mksfx::Encryption::AES;
          o.compress.aesStrength = arg == "aes128" ? ZIP_AES_128 : arg == "aes192" ? ZIP_AES_192 : ZIP_AES_256;
        } else {
          UsageError("--encryption: expected aes256, aes192, aes128 or traditional, got '" + arg + "'");
        }
        break;
      case OPT_FOLDER: o.folder = arg; break;
      case OPT_PROMPT: o.prompt = arg; break;
      case OPT_PROMPT_BUTTONS:
        o.flags &= ~uint32_t(CFG_PROMPT_BUTTONS | CFG_PROMPT_OK_CANCEL);
        if (arg == "yesno")
          o.flags |= CFG_PROMPT_BUTTONS;
        else if (arg == "okcancel")
          o.flags |= CFG_PROMPT_BUTTONS | CFG_PROMPT_OK_CANCEL;
        else if (arg != "ok")
          UsageError("--prompt-buttons: expected ok, yesno or okcancel, got '" + arg + "'");
        break;
      case OPT_CAPTION:
        o.caption = arg;
        o.flags |= CFG_HAS_CAPTION;
        break;
      case OPT_CAPTION_TITLE: o.flags |= CFG_CAPTION_AS_TITLE; break;
      case OPT_INFO: o.info = !arg.empty() && arg[0] == '@' ? TextFromFile(arg.substr(1)) : arg; break;
      case OPT_OVERWRITE: o.flags |= CFG_OVERWRITE; break;
      case OPT_AUTO: o.flags |= CFG_AUTO; break;
      case OPT_SILENT: o.flags |= CFG_SILENT; break;
      case OPT_NO_ZONE_MARK: o.flags |= CFG_NO_ZONE_MARK; break;
      case OPT_PASSWORD_PROMPT: passwordPrompt = true; break;
      case OPT_NO_CRC: o.imageCrc = false; break;
      case OPT_WHOLE_CRC: o.wholeImageCrc = true; break;
      case OPT_NO_END: o.endCheck = false; break;
      case OPT_TEST: test = true; break;
      case OPT_PASSWORD: password = arg; break;
      case OPT_LIST: list = true; break;
      case OPT_SPAN: o.span = arg; break;
      case OPT_ARCHIVE_BESIDE: o.archiveBeside = true; break;
      case OPT_SPAN_NAMES:
        if (arg != "exe" && arg != "zip") UsageError("--span-names: expected exe or zip, got '" + arg + "'");
        o.spanNames = arg;
        break;
      case OPT_SIGN_WITH:
        // Two arguments: CERT is the option's own, KEY the next word.
        if (optind >= argc || argv[optind][0] == '\0' || argv[optind][0] == '-')
          UsageError("--sign-with needs two arguments: CERT KEY");
        o.sign.cert = arg;
        o.sign.key = argv[optind++];
        break;
      case OPT_SIGN_PASS_FILE: o.sign.passFile = arg; break;
      case OPT_RUN:
        if (arg.empty()) UsageError("--run: give the PROGRAM to run");
        o.run = arg;
        o.flags |= CFG_RUN;
        break;
      case OPT_TEMP: o.flags |= CFG_TEMP; break;
      case OPT_ELEVATE: o.elevate = true; break;
      case OPT_NO_VERIFY: o.verify = false; break;
      case 'q': o.quiet = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case 'V': std::printf("mksfx (Tarvok Self-Extractor) %s\n", MKSFX_VERSION); return 0;
      case ':': UsageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
      default: UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  std::vector<std::string> rest(argv + optind, argv + argc);

  if (test || list) {
    if (rest.size() != 1) UsageError("--test and --list take exactly one file");
    int rc = 0;
    if (list) rc |= mksfx::ListSelfExtractor(rest[0]);
    if (test) rc |= mksfx::TestSelfExtractor(rest[0], password, o.quiet);
    return rc;
  }
  if (o.output.empty()) UsageError("no output file: give -o OUT.exe");
  if (o.zip.empty() == rest.empty())
    UsageError(o.zip.empty() ? "nothing to put in: give PATH... or --zip ARCHIVE.zip"
                             : "give either PATH... or --zip, not both");
  if (encrypt && !o.zip.empty()) UsageError("--encrypt works when compressing files; --zip copies entries unchanged");
  if (encryptionChosen && !encrypt) UsageError("--encryption goes with --encrypt or --encrypt-from-file");
  if (!encryptFile.empty()) o.compress.password = FirstLine(encryptFile);
  if (encrypt && o.compress.password.empty()) throw Failure("the encryption password is empty");
  if (encrypt || passwordPrompt) o.flags |= CFG_PASSWORD;
  o.paths = rest;
  o.testPassword = password;
  if (o.stub.empty()) o.stub = DefaultStub();
  if (!o.spanNames.empty() && o.span.empty() && !mksfx::WantsSpannedSet(o))
    UsageError("--span-names goes with --span SIZE");
  if (!o.sign.passFile.empty() && o.sign.cert.empty()) UsageError("--sign-pass-file goes with --sign-with");
  if (!o.sign.cert.empty()) {
    if (o.wholeImageCrc && o.imageCrc)
      UsageError(
          "--sign-with: the whole-image CRC covers the fields that the signature changes; "
          "leave out --crc-whole-image");
    if (mksfx::WantsSpannedSet(o)) UsageError("--sign-with does not go with a spanned set");
    for (const std::string* file : {&o.sign.cert, &o.sign.key, &o.sign.passFile})
      if (!file->empty() && !mksfx::os::Readable(*file))
        throw Failure("--sign-with: " + *file + ": " + mksfx::os::ErrorText() + "; nothing was written");
    o.signer = mksfx::FindSigner();
  }
  if ((o.flags & CFG_TEMP) && o.run.empty())
    UsageError("--temp goes with --run: the temporary folder is removed after PROGRAM has run");
  // An elevated program must come from a folder that no unelevated process
  // can write: the private temporary folder, not one that the user picks.
  if (o.elevate && !o.run.empty() && !(o.flags & CFG_TEMP))
    UsageError("--elevate with --run needs --temp: an elevated program runs only from the private temporary folder");
  if (mksfx::WantsSpannedSet(o)) {
    if (!o.run.empty()) UsageError("--run and --temp do not go with a spanned set");
    if (o.archiveBeside)
      UsageError("--archive-beside does not go with a spanned set: disk 1 holds the archive's first part");
    if (!o.endCheck) UsageError("--no-end-check: a spanned set has no end record on disk 1 to check");
    mksfx::BuildSpannedSet(o);
    return 0;
  }
  mksfx::ArchiveLayout layout = mksfx::BuildSelfExtractor(o);
  if (!o.quiet && layout == mksfx::ArchiveLayout::BESIDE)
    std::printf("%s: written, with its archive beside it in %s (%s); keep the two files together\n", o.output.c_str(),
                mksfx::BesideArchiveName(o.output).c_str(),
                o.archiveBeside ? "--archive-beside" : "inside, the .exe could pass 2 GiB");
  else if (!o.quiet)
    std::printf("%s: written%s\n", o.output.c_str(), o.sign.cert.empty() ? "" : " and signed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows, from the UTF-16 command line).
  std::vector<std::string> args = mksfx::os::Arguments(argc, argv);
  std::vector<char*> words;
  for (std::string& a : args) words.push_back(&a[0]);
  words.push_back(nullptr);
  mksfx::os::StartOutput();
  mksfx::SetNameCodePages();
  try {
    return Run(int(args.size()), words.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mksfx: %s\n", e.what());
    return 1;
  }
}
