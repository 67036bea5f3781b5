// Serves a fixture folder as a model hub on the loopback interface until stdin closes.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "hubserver/HubServer.hpp"

int main(int argc, char** argv) {
    std::string root;
    tavro::hubserver::HubServer::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else if (std::strcmp(argv[i], "--page-size") == 0 && i + 1 < argc) {
            options.pageSize = static_cast<std::size_t>(std::stoul(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: hubserver --root DIR [--page-size N]\n");
            return 2;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: hubserver --root DIR [--page-size N]\n");
        return 2;
    }
    try {
        tavro::hubserver::HubServer server(root, options);
        std::cout << server.baseURL() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hubserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
