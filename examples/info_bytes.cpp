// SPDX-License-Identifier: BSD-2-Clause
// info_bytes_cpp FILE.torrent: info_bytes.c again, with the C++ header:
// the name and the files on standard error, the info dictionary's exact
// bytes on standard output (| sha1sum gives the info hash).
#include <quandrel.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: info_bytes_cpp FILE.torrent\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::int32_t error;
    // error starts uninitialised and is read only once decoding has failed.
    quandrel::value torrent = quandrel::value::decode(data, nullptr, &error);
    if (!torrent) {
        std::cerr << argv[1] << ": " << quandrel::error_text(error) << "\n";
        return 1;
    }

    quandrel::node info = torrent["info"];
    auto name = info["name"].as_string();
    // One test covers both lookups: without a string name, nothing reaches standard output.
    if (!name) {
        std::cerr << argv[1] << ": no info dictionary with a name\n";
        return 1;
    }
    std::cerr << "name: " << *name << "\n";
    if (auto length = info["length"].as_int64()) std::cerr << *length << " " << *name << "\n";
    for (quandrel::node file : info["files"].items()) {
        // A length that cannot be read prints as -1, so the file's path is still listed.
        std::cerr << file["length"].as_int64().value_or(-1) << " ";
        // Empty before the first part and "/" afterwards: the parts a, b print as a/b.
        const char *separator = "";
        for (quandrel::node part : file["path"].items())
            std::cerr << separator << part.as_string().value_or(""), separator = "/";
        std::cerr << "\n";
    }

    std::string_view exact = info.bytes();
    std::cout.write(exact.data(), static_cast<std::streamsize>(exact.size()));
    // Flushing before the stream is tested lets a failed write of buffered bytes reach the exit
    // status.
    std::cout.flush();
    return std::cout ? 0 : 1;
}
