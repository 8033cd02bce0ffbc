// unsfx: unzips a self-extractor (or a plain .zip) on the host with the
// stub's own extraction code.
#include <stdio.h>
#include <string.h>

#include "hostrun/hostrun.h"

static int Usage() {
  fprintf(stderr,
          "usage: unsfx [-o FOLDER] [-p PASSWORD] [-t] [-y|-n] [-q] SELF_EXTRACTOR\n"
          "  -o FOLDER    unzip into FOLDER (default: the current folder)\n"
          "  -p PASSWORD  password for encrypted entries\n"
          "  -t           test: extract every entry and check its CRC, write nothing\n"
          "  -y           overwrite existing files without asking\n"
          "  -n           never overwrite existing files\n"
          "  -q           do not list the files\n"
          "Exit status: the self-extractor's own (0 unzipped or tested, 1 failed,\n"
          "2 stopped by the user at a question), or 3 when no run was started:\n"
          "a usage error, or a file that cannot be read.\n");
  return HOST_RUN_NO_INPUT;
}

int main(int argc, char** argv) {
  HostRunOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-o") && i + 1 < argc)
      options.outputFolder = argv[++i];
    else if (!strcmp(a, "-p") && i + 1 < argc)
      options.password = argv[++i];
    else if (!strcmp(a, "-t"))
      options.testOnly = true;
    else if (!strcmp(a, "-y"))
      options.overwrite = HOST_OVERWRITE_ALL;
    else if (!strcmp(a, "-n"))
      options.overwrite = HOST_OVERWRITE_NONE;
    else if (!strcmp(a, "-q"))
      options.listFiles = false;
    else if (a[0] == '-' || options.archivePath)
      return Usage();
    else
      options.archivePath = a;
  }
  if (!options.archivePath) return Usage();
  int files = 0;
  int code = HostRunExtraction(options, &files);
  if (code == HOST_RUN_NO_INPUT) {
    fprintf(stderr, "unsfx: cannot read %s as a self-extractor\n", options.archivePath);
  } else if (code == EXIT_UNZIPPED) {
    printf("%d file(s) %s successfully\n", files, options.testOnly ? "tested" : "unzipped");
  } else {
    fprintf(stderr, "Unzip Aborted\n");
  }
  return code;
}
