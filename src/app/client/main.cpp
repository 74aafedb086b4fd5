#include <iostream>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            std::cout << "torvane " << TORVANE_VERSION << "\n";
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::cout << "usage: torvane [--headless] [--version]\n";
            return 0;
        }
    }
    std::cout << "usage: torvane [--headless] [--version]\n";
    return 0;
}
