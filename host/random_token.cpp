/*
 * Fills sixteen bytes from the kernel's random source and writes each byte as two hex digits, high
 * nibble first.
 */
#include "host/random_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace parvel::host {

std::string randomToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may hand back fewer bytes than asked, or fail with EINTR on a signal, so the loop
    // keeps going until every byte is filled.
    while (got < sizeof bytes) {
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("geen willekeurige bytes beschikbaar");
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xf];
    }
    return token;
}

} // namespace parvel::host
