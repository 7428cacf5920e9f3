#include "cli/app.h"

int main(int argc, char** argv) { return brevlink::cli::Main(argc, argv); }
