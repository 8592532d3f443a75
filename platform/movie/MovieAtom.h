#pragma once

#include "MovieBytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QIODevice;

namespace platform {

// One atom of a movie file as a tree node. A container holds its children (and, for a few kinds, a
// few bytes before them, such as the version and flags of an ISO 'meta'); every other atom keeps its
// payload bytes as read, so atoms this model does not know are written back unchanged.
struct Atom
{
    FourCC type = 0;
    uint64_t fileOffset = 0;      // offset of the header's first byte in the file it was read from
    uint32_t headerSizeBytes = 8; // 8, or 16 for a 64-bit size
    bool container = false;
    QByteArray payload; // leaf: everything after the header; container: the bytes before the children
    std::vector<Atom> children;
    QByteArray trailing; // container: bytes after the last child too short to be an atom (a zero terminator)

    const Atom *child(FourCC childType) const;
    Atom *child(FourCC childType);
    std::vector<const Atom *> childrenOf(FourCC childType) const;
    // A descendant by path, e.g. {'mdia','minf','stbl'}; null when any step is missing.
    const Atom *find(std::initializer_list<FourCC> path) const;

    // The atom's full size as it would be written now (header included).
    uint64_t sizeBytes() const;
    // The atom with header, sizes recomputed from the children.
    QByteArray serialize() const;
    void serializeInto(ByteWriter &writer) const;
};

// Bounds for parsing an atom tree. They keep hostile files from exhausting memory or the stack.
struct AtomParseLimits
{
    int maxDepth = 24;
    size_t maxAtoms = 2'000'000;
};

// Atoms whose children are parsed (the rest are leaves kept as bytes).
bool isContainerType(FourCC type, FourCC parentType);

// Parses every atom in bytes (the payload of a container). baseOffset is the file offset of bytes[0].
// Sizes past the end, truncated headers and sizes below the header size give an error text.
// A size of 0 means "to the end of the enclosing range".
bool parseAtoms(const QByteArray &bytes,
                uint64_t baseOffset,
                FourCC parentType,
                std::vector<Atom> &out,
                QByteArray *trailing,
                QString *errorText,
                const AtomParseLimits &limits = {});

// A top-level atom header as found in the file, without its payload.
struct TopLevelAtom
{
    FourCC type = 0;
    uint64_t fileOffset = 0;
    uint64_t sizeBytes = 0;
    uint32_t headerSizeBytes = 8;
};

// Walks the top-level atom headers of a file. Stops with an error text at the first header that is
// truncated or runs past the end of the file; atoms found before stay in the result.
std::vector<TopLevelAtom> readTopLevelAtoms(QIODevice &file, uint64_t fileSizeBytes, QString *errorText);

// Reads a whole top-level atom (header and payload) and parses its children.
std::optional<Atom> readAtomTree(QIODevice &file,
                                 const TopLevelAtom &header,
                                 QString *errorText,
                                 const AtomParseLimits &limits = {});

// Parses a complete atom (header included) held in memory, e.g. a 'moov' read from a file.
std::optional<Atom> parseAtom(const QByteArray &bytes,
                              uint64_t fileOffset,
                              QString *errorText,
                              const AtomParseLimits &limits = {});

} // namespace platform
