#include <cstdio>

int main() {
    std::puts("Quillset: the core library is built; the desktop shell is not built yet.");
    return 0;
}
