// SPDX-License-Identifier: BSD-2-Clause
// As it is, this compiles; with -DMISUSE=N, each a slip that the header
// turns into a compile error (refusals.cmake says which message).
#include <quandrel.hpp>

#include <string_view>

int main() {
    std::string_view bytes = "d4:infod4:name1:xee";
    quandrel::value v = quandrel::value::decode(bytes);
    quandrel::writer w;
#if MISUSE == 1
    // The value is freed at the end of the statement, and the node with it.
    quandrel::node info = quandrel::value::decode(bytes)["info"];
    (void)info;
#elif MISUSE == 2
    w.end();  // the error it may answer, dropped
#elif MISUSE == 3
    w.dict();  // a scope that ends the dictionary as soon as it is open
#elif MISUSE == 4
    quandrel::value::decode(bytes);
#elif MISUSE == 5
    w.item(true);  // bencode has no booleans
#endif
    return v["info"]["name"] && w ? 0 : 1;
}
