#include "fs/app/process_entry.h"

int main(int argc, char** argv) { return ombrel::fs::PlenkoFSMain(argc, argv); }
