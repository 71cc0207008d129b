// SPDX-License-Identifier: BSD-2-Clause
// Prints which string writer and which walk the library chooses on this
// machine (or emulated CPU), as a run of the tests meets them, and which
// writers the machine could run: so that a log says what code was tested.
#include <cstdio>

#include "printing/string_writers.hpp"

namespace {

const char *writer_name(qdl::string_writer w) {
    if (w == qdl::write_string_portable) return "portable";
#if defined(QDL_HAVE_AVX2)
    if (w == qdl::write_string_avx2) return "AVX2";
#endif
#if defined(QDL_HAVE_AVX512)
    if (w == qdl::write_string_avx512) return "AVX-512";
#endif
    return "unknown";
}

}  // namespace

int main() {
    qdl::string_writer chosen = qdl::chosen_string_writer();
    // The walk goes with the writer: the vector writers' machines run the
    // walk built for AVX2.
    std::printf("string writer %s, walk %s; runnable:", writer_name(chosen),
                chosen == qdl::write_string_portable ? "portable" : "AVX2");
    qdl::writer_list all = qdl::runnable_string_writers();
    for (size_t i = 0; i < all.count; ++i) std::printf(" %s", writer_name(all.items[i]));
    std::printf("\n");
    return 0;
}
