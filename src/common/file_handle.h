// C runtime streams owned by a scope: closed when it ends, whatever way.
#pragma once

#include <cstdio>
#include <memory>

namespace tvk {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes a stream held in a plain pointer, if any, and clears the pointer.
inline void CloseFile(std::FILE*& f) {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
}

}  // namespace tvk
