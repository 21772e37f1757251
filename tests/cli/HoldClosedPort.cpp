// Holds loopback ports that refuse every connection (bound sockets that never listen) for as long
// as its standard input stays open, and prints them first, one a line. For test scripts that need
// addresses nobody listens at: no guessed ports, and nobody else can take these meanwhile.
//   hold-closed-port [COUNT]   (1 when not given)
#include "fixtures/ClosedPort.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    if (count < 1 || count > 16)
        return 2;
    std::vector<std::unique_ptr<tavisk::CClosedPort>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<tavisk::CClosedPort>());
        if (held.back()->Port() == 0)
            return 1;
        std::cout << held.back()->Port() << "\n";
    }
    std::cout << std::flush;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
