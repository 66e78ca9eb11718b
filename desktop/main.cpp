#include "desktop/shell/shell.hpp"

int main(int argc, char** argv) { return quillset::run(argc, argv); }
