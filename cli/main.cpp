#include "cli/app.h"
#ifdef _WIN32
#include "cli/console_win32.h"
#endif

#ifdef _WIN32
int main() { return brevlink::cli::MainOnConsole(); }  // arguments in UTF-8 from the wide command line
#else
int main(int argc, char** argv) { return brevlink::cli::Main(argc, argv); }
#endif
