/*
 * Unpacks a gzip tar update archive held in memory into a new folder and installs it as one
 * version of a per-user installation. Each entry passes checkEntry before anything is written, and
 * libarchive's own secure-extraction options are set as well. unpackUpdateArchive creates the
 * folder and removes it again on any failure. UserInstallation::install unpacks into
 * versions/<version>.partial, renames that to versions/<version>, and then points current at it by
 * renaming a fresh current.next link over it.
 */
#include "host/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>

namespace parvel::host {
namespace {

namespace fs = std::filesystem;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// A relative path that stays inside its folder: no root, no "..", nothing empty.
bool staysInside(const fs::path& relative) {
    // An empty path or any path with a root is refused before its parts are looked at, so "/etc/x"
    // fails here.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory())
        return false;
    for (const auto& part : relative)
        if (part == "..")
            return false;
    return true;
}

// A symbolic link's target, read from the link's own folder, must stay inside too.
bool linkStaysInside(const fs::path& entry, const fs::path& linkTarget) {
    if (linkTarget.is_absolute())
        return false;
    // depth counts folders below the archive root as the joined path is walked. Example: entry
    // "bin/parvel" with target "../lib/x" walks bin 1, .. 0, lib 1, x 2 and is kept. Target
    // "../../x" drops to -1 at the second ".." and is refused.
    int depth = 0;
    for (const auto& part : entry.parent_path() / linkTarget) {
        if (part == "..")
            --depth;
        else if (part != "." && !part.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

// Returns the refusal text for an entry, or nothing when it may be written. Besides the normalised
// path, the raw name is checked: any name containing ".." is refused, even inside a longer part.
std::optional<std::string> checkEntry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (!name || !staysInside(fs::path(name).lexically_normal()) ||
        std::string_view(name).find("..") != std::string_view::npos)
        return std::string("pad buiten de map in update-archief: ") + (name ? name : "(leeg)");
    const auto type = archive_entry_filetype(entry);
    // Only regular files, folders and symbolic links pass, so device files, fifos and sockets are
    // refused.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return std::string("bestandstype niet toegestaan in update-archief: ") + name;
    if (archive_entry_hardlink(entry))
        return std::string("harde link in update-archief: ") + name;
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(fs::path(name), fs::path(target)))
            return std::string("link naar buiten in update-archief: ") + name;
    }
    return std::nullopt;
}

// Stops at the first refused or failing entry. The caller removes what was written by then.
std::optional<std::string> unpack(std::span<const std::uint8_t> bytes, const fs::path& target) {
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::string("update-archief onleesbaar: ") + archive_error_string(reader.get());
    ArchivePtr writer(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    bool any = false;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return std::string("update-archief onleesbaar: ") + archive_error_string(reader.get());
        if (auto refused = checkEntry(entry))
            return refused;
        // Written under the new folder's full path (checked above to stay inside it).
        const fs::path inside = target / fs::path(archive_entry_pathname(entry)).lexically_normal();
        // The pathname becomes target/<name>, so the disk writer places the entry below target and
        // not relative to the working folder.
        archive_entry_set_pathname(entry, inside.c_str());
        // Permissions from the archive, but never set-id bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::string("uitpakken mislukt: ") + archive_error_string(writer.get());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        // Blocks come with their offsets, so files with holes land at the right places.
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::string("uitpakken mislukt: ") + archive_error_string(writer.get());
        if (read != ARCHIVE_EOF)
            return std::string("update-archief onleesbaar: ") + archive_error_string(reader.get());
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::string("uitpakken mislukt: ") + archive_error_string(writer.get());
        any = true;
    }
    // An archive that opens but holds no entries is refused.
    if (!any)
        return std::string("update-archief is leeg");
    return std::nullopt;
}

} // namespace

std::optional<std::string> unpackUpdateArchive(std::span<const std::uint8_t> archive,
                                               const fs::path& target) {
    std::error_code error;
    if (fs::exists(target, error))
        return "doelmap bestaat al: " + target.string();
    if (!fs::create_directories(target, error))
        return "doelmap niet aangemaakt: " + error.message();
    auto failure = unpack(archive, target);
    // Errors from removing the partial folder are ignored, and the unpack error is returned.
    if (failure)
        fs::remove_all(target, error);
    return failure;
}

// Example: /opt/p/versions/1.2.0/bin/parvel gives root /opt/p. The version folder's own name is
// not checked.
std::optional<UserInstallation> UserInstallation::ofExecutable(const fs::path& executable) {
    // …/versions/<version>/bin/parvel
    const auto bin = executable.parent_path();
    const auto version = bin.parent_path();
    const auto versions = version.parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions")
        return std::nullopt;
    return UserInstallation(versions.parent_path());
}

fs::path UserInstallation::versionFolder(const std::string& version) const {
    return root_ / "versions" / version;
}

fs::path UserInstallation::currentExecutable() const {
    return root_ / "current" / "bin" / "parvel";
}

std::optional<std::string> UserInstallation::install(const std::string& version,
                                                     std::span<const std::uint8_t> archive) {
    // The version becomes a folder name. "1.2.0" passes, while "../x" and "a/b" are refused.
    if (!staysInside(fs::path(version)) || version.find('/') != std::string::npos)
        return "ongeldige versie: " + version;
    std::error_code error;
    const auto folder = versionFolder(version);
    const auto partial = root_ / "versions" / (version + ".partial");
    // A leftover .partial folder is cleared first, because unpackUpdateArchive refuses a target
    // that already exists.
    fs::remove_all(partial, error);
    fs::create_directories(root_ / "versions", error);
    if (auto failed = unpackUpdateArchive(archive, partial))
        return failed;
    if (!fs::exists(partial / "bin" / "parvel", error)) {
        fs::remove_all(partial, error);
        return std::string("update-archief bevat geen bin/parvel");
    }
    // Each successful call clears error, so the check below reflects only the rename.
    fs::remove_all(folder, error);
    fs::rename(partial, folder, error);
    if (error)
        return "versiemap niet geplaatst: " + error.message();
    // The switch: a new link beside the old one, renamed over it in one step.
    const auto next = root_ / "current.next";
    fs::remove(next, error);
    // The relative target versions/<version> is resolved from root, the folder holding the link.
    fs::create_directory_symlink(fs::path("versions") / version, next, error);
    if (error)
        return "link niet aangemaakt: " + error.message();
    // Until this rename, current still points to the previous version.
    fs::rename(next, root_ / "current", error);
    if (error)
        return "overschakelen mislukt: " + error.message();
    return std::nullopt;
}

} // namespace parvel::host
