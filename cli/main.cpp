#include "CliApp.h"

int main(int argc, char** argv) { return quillpost::cli::Run(argc, argv); }
