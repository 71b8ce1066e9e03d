// Reads an update package (zip) and checks every entry before anything is written: absolute
// paths, "..", links, devices, duplicates and names that are not plain relative paths are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct zip zip_t;

namespace kav::updater {

struct PackageEntry {
    uint64_t index = 0;  // position in the archive
    std::string name;    // as stored
    std::string path;    // relative path with "/" separators, no trailing "/"
    bool isDir = false;
    bool executable = false;
    uint64_t size = 0;  // uncompressed bytes, as the archive claims
};

// Checks one stored name; on success *PATH is the relative path ("\" read as "/", a trailing "/"
// marks a folder). Refused: empty names, control characters, absolute paths ("/x", "C:x"), empty,
// "." or ".." elements.
bool CheckEntryName(const std::string& name, std::string* path, bool* isDir);

class CPackageReader {
public:
    CPackageReader() = default;
    ~CPackageReader();
    CPackageReader(const CPackageReader&) = delete;
    CPackageReader& operator=(const CPackageReader&) = delete;

    // Opens and checks the archive. false with *ERR (English detail) and *BAD_ENTRY (the refused
    // name, when an entry was the reason).
    bool OpenFile(const std::string& path, std::string* err, std::string* badEntry = nullptr);
    bool OpenMemory(const std::string& bytes, std::string* err, std::string* badEntry = nullptr);

    const std::vector<PackageEntry>& Entries() const { return m_entries; }

    // Streams the bytes of ENTRY to SINK (false from SINK stops); checks the length and the CRC.
    bool ReadEntry(const PackageEntry& entry, const std::function<bool(const char*, size_t)>& sink,
                   std::string* err) const;

    // Writes every entry below DIR (an existing, empty folder), creating folders as needed; files
    // are created new, never through an existing name or link.
    bool ExtractTo(const std::string& dir, std::string* err) const;

private:
    bool Check(std::string* err, std::string* badEntry);
    zip_t* m_zip = nullptr;
    std::string m_bytes;  // the archive when opened from memory
    std::vector<PackageEntry> m_entries;
};

}  // namespace kav::updater
