#pragma once

// Removing, copying and moving whole items relative to folders already opened, never following a link: a
// link inside a tree is removed, copied or moved as a link, and a folder swapped for a link while the work
// goes on stops the work instead of leading it elsewhere. Nothing is ever replaced. Plain POSIX without Qt:
// the programs and the privileged helper use the same code.
//
// Every function answers 0 or an errno value.

#include <string>

namespace platform::filetree {

struct CopyOptions
{
    // Copies keep owner and group as well (only a process running as root can).
    bool keepOwner = false;
};

// Removes the item named in the folder and everything it holds. A missing item counts as removed.
int removeAt(int folder, const char *name);

// Copies the item (a folder with everything it holds) to a name where nothing exists yet (EEXIST otherwise):
// contents, permissions, dates and extended attributes. A file that cannot be finished is removed again.
int copyAt(int fromFolder, const char *fromName, int toFolder, const char *toName, CopyOptions options = {});

// Renames the item without replacing anything; on file systems that cannot rename so, by a link and an
// unlink; across file systems, by a copy and a removal of the original.
int moveAt(int fromFolder, const char *fromName, int toFolder, const char *toName, CopyOptions options = {});

// True when something (a link included) exists at the name.
bool existsAt(int folder, const char *name);

// Opens the folder holding an absolute path, walking from "/" without following any link on the way
// (ELOOP when a component is one). The path must be canonical: no empty, "." or ".." component and no
// trailing "/"; "/" itself has no holding folder (EINVAL). The last component goes to *name. The
// descriptor is an O_PATH one, good for the *at calls; -1 with errno set on failure.
int openParentNoFollow(const std::string &path, std::string *name);

// Opens a folder the same way (the folder itself, not its parent).
int openFolderNoFollow(const std::string &path);

// Opens the folder of that name inside an open folder, not following a link (ELOOP when it is one); an
// O_PATH descriptor, or -1 with errno set.
int openChildFolderNoFollow(int folder, const std::string &name);

// Makes the folder at an absolute canonical path with every missing folder above it (mode 0777 less the
// umask), walking the same way.
int makeFoldersNoFollow(const std::string &path);

} // namespace platform::filetree
