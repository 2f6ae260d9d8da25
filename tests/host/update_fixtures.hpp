/*
 * Builds the updater's test inputs. tarGz uses libarchive to write a list of Entry values into an
 * in-memory gzip-compressed pax tar, hostile entries included. KeyPair holds a libsodium Ed25519
 * key with a random 8-byte key id and produces minisign-format public key and signature files;
 * each file is returned Base64-encoded as whole text by the base64 helpers. sign can use another
 * pair's secret key while writing its own key id, which lets tests forge a signature that claims
 * this key. libsodium has to be initialised before a KeyPair is constructed.
 */
#pragma once
// Update archives and minisign signatures made by the tests themselves: a gzip tar from a list
// of entries (hostile ones included) and a key pair that signs like the vendor does.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace parvel::host::testing {

// type is an AE_IF* file type. content holds the data of a regular file or the target of a
// symlink, and when hardlink is true it holds the linked path; type is then ignored and the entry
// is written as a regular-file hard link with no data.
struct Entry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content; // or the link target
    bool hardlink = false;
    // May include set-id bits, e.g. 04755.
    mode_t perm = 0644;
};

inline std::vector<std::uint8_t> tarGz(const std::vector<Entry>& entries) {
    // The whole compressed archive has to fit in this fixed 1 MiB buffer; used receives the number
    // of bytes written into it.
    std::vector<std::uint8_t> out(1 << 20);
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.perm);
        if (e.hardlink) {
            archive_entry_set_filetype(entry, AE_IFREG);
            // A hard link is a header only: its size stays 0 and no data follows.
            archive_entry_set_hardlink(entry, e.content.c_str());
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink(entry, e.content.c_str());
            // Only regular files get a size; directories, links, devices and FIFOs are
            // header-only.
            if (e.type == AE_IFREG)
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(writer, entry);
        // Data is written only where a size was set above, so the header and its body agree.
        if (e.type == AE_IFREG && !e.hardlink)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Trims the buffer to the compressed length that libarchive reported.
    out.resize(used);
    return out;
}

// Standard alphabet with padding; the encoded length counts the terminating NUL, which the resize
// drops. For example, 3 bytes give a length of 5, leaving 4 characters.
inline std::string base64(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
inline std::string base64(const std::string& text) {
    return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct KeyPair {
    // The key id written into both the public key and every signature line, random for each pair.
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

    KeyPair() {
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(id.data(), id.size());
    }
    // The binary form is "Ed", the key id, then the 32-byte public key; it goes Base64-encoded on
    // the line after the untrusted comment, and the whole text is Base64-encoded once more.
    std::string publicKeyFile() const {
        std::vector<std::uint8_t> bytes{'E', 'd'};
        bytes.insert(bytes.end(), id.begin(), id.end());
        bytes.insert(bytes.end(), pk.begin(), pk.end());
        return base64("untrusted comment: minisign public key\n" +
                      base64(bytes.data(), bytes.size()) + "\n");
    }
    // The signature file's text as Base64; `algorithm` "ED" signs the BLAKE2b-512 hash.
    std::string sign(const std::vector<std::uint8_t>& message, const std::string& algorithm = "ED",
                     const std::string& comment = "timestamp:1765000000\tfile:parvel.tar.gz",
                     const KeyPair* signer = nullptr) const {
        // Picks the secret key. The key id below always comes from this pair, so passing signer
        // produces a signature by another key that claims this pair's id.
        const auto& by = signer ? *signer : *this;
        std::array<std::uint8_t, crypto_sign_BYTES> sig{};
        // "ED" signs the 64-byte BLAKE2b digest of the message; any other algorithm text, such as
        // "Ed" or "XX", signs the raw message.
        if (algorithm == "ED") {
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr,
                               0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), by.sk.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), by.sk.data());
        }
        // Signature line: the algorithm bytes, the key id, then the 64-byte signature, 74 bytes in
        // all for a two-character algorithm.
        std::vector<std::uint8_t> line(algorithm.begin(), algorithm.end());
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig.begin(), sig.end());
        // The global signature covers the first signature followed by the trusted comment, so
        // changing the comment after signing breaks it.
        std::vector<std::uint8_t> covered(sig.begin(), sig.end());
        covered.insert(covered.end(), comment.begin(), comment.end());
        std::array<std::uint8_t, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), by.sk.data());
        return base64("untrusted comment: signature from minisign secret key\n" +
                      base64(line.data(), line.size()) + "\ntrusted comment: " + comment + "\n" +
                      base64(global.data(), global.size()) + "\n");
    }
};

} // namespace parvel::host::testing
