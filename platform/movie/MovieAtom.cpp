/*
 * Turns the size-and-type framed atoms of a movie file into a tree of Atom nodes and writes such
 * trees back as bytes. For a file, readTopLevelAtoms walks the outermost headers, and readAtomTree
 * then loads one of the atoms found and gives it to parseAtom; parseAtoms starts from a list of
 * atoms already in memory. Below these, parseOne decodes a single atom and parseRange a run of
 * siblings, each calling the other to descend, with one ParseState carrying the limits and the
 * atom count. Payloads, prefixes and tails are kept as read, so that serializeInto can put them
 * back around the children.
 */
#include "MovieAtom.h"

#include <QIODevice>

namespace platform {
namespace {

// The largest 'moov' this model reads into memory; a real one is a few megabytes even for long movies.
constexpr uint64_t maxMovieHeaderBytes = 1ull << 30;

QString atomName(FourCC type)
{
    return QStringLiteral("'%1'").arg(fourCCString(type));
}

// One instance is passed by reference through the whole recursion, so maxAtoms bounds the entire
// tree and not each container. It refers to the caller's limits and must not outlive the parse
// call.
struct ParseState
{
    const AtomParseLimits &limits;
    size_t atomCount = 0;
};

bool parseRange(const char *data,
                size_t sizeBytes,
                uint64_t baseOffset,
                FourCC parentType,
                int depth,
                std::vector<Atom> &out,
                QByteArray *trailing,
                QString *errorText,
                ParseState &state);

// QuickTime's 'meta' has no version and flags; the ISO form has four bytes of them before 'hdlr'.
size_t metaPrefixBytes(const char *data, size_t sizeBytes)
{
    ByteReader reader(data, sizeBytes);
    // In the QuickTime form the payload starts with the first child's size and type, so 'hdlr'
    // sits at byte 4. In the ISO form the four extra bytes push it to byte 8. Payloads too short
    // to hold that layout are taken as ISO, or as having no prefix below four bytes.
    if (sizeBytes >= 12) {
        reader.skip(4);
        if (reader.u32() == fourCC("hdlr"))
            return 0;
    }
    return sizeBytes >= 4 ? 4 : 0;
}

// Decodes the atom at data, where available is what remains of the enclosing range. consumed is
// set only once the size has passed every check; after a failure atom may be partly filled and
// must be dropped.
bool parseOne(const char *data,
              size_t available,
              uint64_t fileOffset,
              FourCC parentType,
              int depth,
              Atom &atom,
              size_t &consumed,
              QString *errorText,
              ParseState &state)
{
    ByteReader reader(data, available);
    uint64_t sizeBytes = reader.u32();
    atom.type = reader.u32();
    atom.fileOffset = fileOffset;
    atom.headerSizeBytes = 8;
    if (!reader.ok()) {
        *errorText = QStringLiteral("Truncated atom header at offset %1").arg(fileOffset);
        return false;
    }
    // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
    // long.
    if (sizeBytes == 1) {
        sizeBytes = reader.u64();
        atom.headerSizeBytes = 16;
        if (!reader.ok()) {
            *errorText = QStringLiteral("Truncated 64-bit size of atom %1 at offset %2")
                             .arg(atomName(atom.type))
                             .arg(fileOffset);
            return false;
        }
    } else if (sizeBytes == 0) {
        sizeBytes = available;
    }
    // Keeps the payload subtraction below from wrapping around, and guarantees that parseRange
    // moves forward by at least eight bytes per atom.
    if (sizeBytes < atom.headerSizeBytes) {
        *errorText = QStringLiteral("Atom %1 at offset %2 has an impossible size %3")
                         .arg(atomName(atom.type))
                         .arg(fileOffset)
                         .arg(sizeBytes);
        return false;
    }
    if (sizeBytes > available) {
        *errorText = QStringLiteral("Atom %1 at offset %2 runs past the end of its parent (size %3, %4 bytes left)")
                         .arg(atomName(atom.type))
                         .arg(fileOffset)
                         .arg(sizeBytes)
                         .arg(available);
        return false;
    }
    if (++state.atomCount > state.limits.maxAtoms) {
        *errorText = QStringLiteral("Too many atoms (more than %1)").arg(state.limits.maxAtoms);
        return false;
    }
    // The cast loses nothing, since the size is now known to be no larger than available, itself a
    // size_t.
    consumed = size_t(sizeBytes);
    const char *payload = data + atom.headerSizeBytes;
    const size_t payloadBytes = size_t(sizeBytes) - atom.headerSizeBytes;
    atom.container = isContainerType(atom.type, parentType);
    if (!atom.container) {
        atom.payload = QByteArray(payload, qsizetype(payloadBytes));
        return true;
    }
    // The outermost atoms have depth 0. With a maxDepth of 24, a container at depth 23 may still
    // have children, while one at depth 24 is refused even if it is empty; a leaf there is
    // accepted.
    if (depth + 1 > state.limits.maxDepth) {
        *errorText = QStringLiteral("Atoms nested deeper than %1 levels at offset %2")
                         .arg(state.limits.maxDepth)
                         .arg(fileOffset);
        return false;
    }
    size_t prefixBytes = 0;
    if (atom.type == fourCC("meta"))
        prefixBytes = metaPrefixBytes(payload, payloadBytes);
    // A container's payload holds just the prefix, and the children's offsets start after it: a
    // 'meta' at offset 1000 with an 8-byte header and a 4-byte prefix has its first child at 1012.
    atom.payload = QByteArray(payload, qsizetype(prefixBytes));
    if (parseRange(payload + prefixBytes,
                   payloadBytes - prefixBytes,
                   fileOffset + atom.headerSizeBytes + prefixBytes,
                   atom.type,
                   depth + 1,
                   atom.children,
                   &atom.trailing,
                   errorText,
                   state))
        return true;
    // Damaged user data or metadata does not make the movie unreadable: the atom is kept whole as
    // bytes, and its items are not offered. Limits that were hit still fail the parse.
    const bool metadataContainer = atom.type == fourCC("udta") || atom.type == fourCC("meta")
                                   || parentType == fourCC("ilst") || atom.type == fourCC("ilst");
    // The depth limit is recognised by the wording of its message, so the text set in parseOne and
    // the words searched for here must stay in step. The atom count stays above its limit once
    // exceeded, so every enclosing container fails as well.
    if (!metadataContainer || state.atomCount > state.limits.maxAtoms
        || errorText->contains(QLatin1String("nested deeper")))
        return false;
    // Children parsed before the damage are already in the list. They have to go when the payload
    // becomes the full bytes, or serializing would write them twice.
    errorText->clear();
    atom.container = false;
    atom.children.clear();
    atom.trailing.clear();
    atom.payload = QByteArray(payload, qsizetype(payloadBytes));
    return true;
}

// Appends sibling atoms to out until the range is used up; those parsed before a failure stay
// there. The zero-word test for 'udta' must come before parseOne, which would read the zero as a
// size reaching to the end of the range. Everything from that word on goes to trailing, not just
// its four bytes. With a null trailing, neither a short tail nor a terminator is accepted as an
// ending.
bool parseRange(const char *data,
                size_t sizeBytes,
                uint64_t baseOffset,
                FourCC parentType,
                int depth,
                std::vector<Atom> &out,
                QByteArray *trailing,
                QString *errorText,
                ParseState &state)
{
    size_t position = 0;
    while (position < sizeBytes) {
        const size_t left = sizeBytes - position;
        if (left < 8) {
            // A short tail (QuickTime ends some user data lists with a 32-bit zero) is kept as it is.
            if (trailing) {
                *trailing = QByteArray(data + position, qsizetype(left));
                return true;
            }
            *errorText = QStringLiteral("Truncated atom header at offset %1").arg(baseOffset + position);
            return false;
        }
        // A zero 32-bit word ends a QuickTime user data list.
        if (parentType == fourCC("udta") && ByteReader(data + position, 4).u32() == 0 && trailing) {
            *trailing = QByteArray(data + position, qsizetype(left));
            return true;
        }
        Atom atom;
        size_t consumed = 0;
        if (!parseOne(
                data + position, left, baseOffset + position, parentType, depth, atom, consumed, errorText, state))
            return false;
        out.push_back(std::move(atom));
        position += consumed;
    }
    return true;
}

} // namespace

// Decides whether parseOne splits an atom into children or keeps its bytes. Adding a type here
// empties the payload of such atoms, apart from a 'meta' prefix, so code that reads that payload
// has to change with it.
bool isContainerType(FourCC type, FourCC parentType)
{
    switch (type) {
    case fourCC("moov"):
    case fourCC("trak"):
    case fourCC("mdia"):
    case fourCC("minf"):
    case fourCC("stbl"):
    case fourCC("edts"):
    case fourCC("dinf"):
    case fourCC("udta"):
    case fourCC("tref"):
    case fourCC("gmhd"):
    case fourCC("tapt"):
    case fourCC("meta"):
    case fourCC("ilst"):
    case fourCC("mvex"):
    case fourCC("moof"):
    case fourCC("traf"):
    case fourCC("clip"):
    case fourCC("matt"):
        return true;
    default:
        break;
    }
    // Every item of an item list holds its 'data' (and for free-form items 'mean' and 'name') atoms.
    return parentType == fourCC("ilst");
}

// Returns the first match in file order, or null. The pointer refers into children and is invalid
// once that vector is changed.
const Atom *Atom::child(FourCC childType) const
{
    for (const Atom &c : children)
        if (c.type == childType)
            return &c;
    return nullptr;
}

Atom *Atom::child(FourCC childType)
{
    for (Atom &c : children)
        if (c.type == childType)
            return &c;
    return nullptr;
}

// The pointers keep file order and, like those from child(), last only while children is left
// unchanged.
std::vector<const Atom *> Atom::childrenOf(FourCC childType) const
{
    std::vector<const Atom *> result;
    for (const Atom &c : children)
        if (c.type == childType)
            result.push_back(&c);
    return result;
}

// Takes the first match at each step and does not go back: if the first 'trak' lacks the next
// step, the result is null even when a second one has it. An empty path returns this atom.
const Atom *Atom::find(std::initializer_list<FourCC> path) const
{
    const Atom *atom = this;
    for (FourCC step : path) {
        atom = atom->child(step);
        if (!atom)
            return nullptr;
    }
    return atom;
}

// Computed from the current contents, not from headerSizeBytes, so an atom read with a 16-byte
// header counts with 8 when its size fits in 32 bits. Each call walks the whole subtree.
uint64_t Atom::sizeBytes() const
{
    uint64_t body = uint64_t(payload.size()) + uint64_t(trailing.size());
    for (const Atom &c : children)
        body += c.sizeBytes();
    // A body of 4,294,967,287 bytes plus 8 just reaches the largest 32-bit size. One byte more
    // needs the 16-byte header, for a total of 4,294,967,304.
    return body + 8 > 0xFFFFFFFFull ? body + 16 : body + 8;
}

// Writes prefix, children and tail in the order parseOne and parseRange took them apart. Leaves
// use the same path, as their children and trailing are empty. Each beginAtom needs its endAtom
// after the contents, with the start value it returned.
void Atom::serializeInto(ByteWriter &writer) const
{
    const size_t start = writer.beginAtom(type);
    writer.bytes(payload);
    for (const Atom &c : children)
        c.serializeInto(writer);
    writer.bytes(trailing);
    writer.endAtom(start);
}

QByteArray Atom::serialize() const
{
    ByteWriter writer;
    serializeInto(writer);
    return writer.take();
}

// The parse functions write to errorText unconditionally, so a local string stands in between and
// callers may pass null. On failure, out keeps the atoms parsed before the error.
bool parseAtoms(const QByteArray &bytes,
                uint64_t baseOffset,
                FourCC parentType,
                std::vector<Atom> &out,
                QByteArray *trailing,
                QString *errorText,
                const AtomParseLimits &limits)
{
    ParseState state{limits};
    QString error;
    const bool ok
        = parseRange(bytes.constData(), size_t(bytes.size()), baseOffset, parentType, 0, out, trailing, &error, state);
    if (!ok && errorText)
        *errorText = error;
    return ok;
}

// Parses with parent type 0, so only the atom's own type decides whether it is a container. Bytes
// after the first atom are ignored.
std::optional<Atom> parseAtom(const QByteArray &bytes,
                              uint64_t fileOffset,
                              QString *errorText,
                              const AtomParseLimits &limits)
{
    ParseState state{limits};
    QString error;
    Atom atom;
    size_t consumed = 0;
    if (!parseOne(bytes.constData(), size_t(bytes.size()), fileOffset, 0, 0, atom, consumed, &error, state)) {
        if (errorText)
            *errorText = error;
        return std::nullopt;
    }
    return atom;
}

// Reads headers only and seeks past the payloads, so large media data is not loaded. errorText
// must not be null here, and it is the only sign that the walk stopped early, as the atoms found
// so far are returned either way.
std::vector<TopLevelAtom> readTopLevelAtoms(QIODevice &file, uint64_t fileSizeBytes, QString *errorText)
{
    std::vector<TopLevelAtom> atoms;
    uint64_t position = 0;
    while (position < fileSizeBytes) {
        if (!file.seek(qint64(position))) {
            *errorText = QStringLiteral("Cannot seek to offset %1").arg(position);
            break;
        }
        // Sixteen bytes cover both header forms. An 8-byte atom at the very end of the file gives
        // a shorter read, which matters only if its size field asks for the 64-bit size.
        const QByteArray header = file.read(16);
        ByteReader reader(header);
        TopLevelAtom atom;
        atom.fileOffset = position;
        atom.sizeBytes = reader.u32();
        atom.type = reader.u32();
        if (!reader.ok()) {
            *errorText = QStringLiteral("Truncated atom header at offset %1").arg(position);
            break;
        }
        if (atom.sizeBytes == 1) {
            atom.sizeBytes = reader.u64();
            atom.headerSizeBytes = 16;
            if (!reader.ok()) {
                *errorText = QStringLiteral("Truncated 64-bit size of atom %1 at offset %2")
                                 .arg(atomName(atom.type))
                                 .arg(position);
                break;
            }
        } else if (atom.sizeBytes == 0) {
            atom.sizeBytes = fileSizeBytes - position;
        }
        // Ensures that position advances by at least a header each round, so the loop ends.
        if (atom.sizeBytes < atom.headerSizeBytes) {
            *errorText = QStringLiteral("Atom %1 at offset %2 has an impossible size %3")
                             .arg(atomName(atom.type))
                             .arg(position)
                             .arg(atom.sizeBytes);
            break;
        }
        // Compared by subtraction because position plus a 64-bit size could overflow; position is
        // below fileSizeBytes inside the loop.
        if (atom.sizeBytes > fileSizeBytes - position) {
            *errorText = QStringLiteral("Atom %1 at offset %2 runs past the end of the file (size %3, %4 bytes left)")
                             .arg(atomName(atom.type))
                             .arg(position)
                             .arg(atom.sizeBytes)
                             .arg(fileSizeBytes - position);
            break;
        }
        atoms.push_back(atom);
        position += atom.sizeBytes;
    }
    return atoms;
}

std::optional<Atom> readAtomTree(QIODevice &file,
                                 const TopLevelAtom &header,
                                 QString *errorText,
                                 const AtomParseLimits &limits)
{
    // Tested before reading, because the whole atom is loaded into one byte array.
    if (header.sizeBytes > maxMovieHeaderBytes) {
        if (errorText)
            *errorText = QStringLiteral("Atom %1 at offset %2 is too large to read (%3 bytes)")
                             .arg(atomName(header.type))
                             .arg(header.fileOffset)
                             .arg(header.sizeBytes);
        return std::nullopt;
    }
    if (!file.seek(qint64(header.fileOffset))) {
        if (errorText)
            *errorText = QStringLiteral("Cannot seek to offset %1").arg(header.fileOffset);
        return std::nullopt;
    }
    QByteArray bytes = file.read(qint64(header.sizeBytes));
    if (uint64_t(bytes.size()) != header.sizeBytes) {
        if (errorText)
            *errorText
                = QStringLiteral("Cannot read atom %1 at offset %2").arg(atomName(header.type)).arg(header.fileOffset);
        return std::nullopt;
    }
    // A header whose size was 0 ("to the end of the file") is read with its real size.
    if (header.headerSizeBytes == 8 && ByteReader(bytes).u32() == 0) {
        // Stores the size big-endian: 0x00012345 becomes the bytes 00 01 23 45. Four bytes
        // suffice, as the limit above keeps the size within 2^30.
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(header.sizeBytes >> (24 - 8 * i));
    }
    return parseAtom(bytes, header.fileOffset, errorText, limits);
}

} // namespace platform
