// Memory-mapped files on POSIX: open + flock, ftruncate, mmap, msync,
// munmap. Views are prefaulted where the system can: they are mapped to be
// read or written whole.
//
// Sharing: a kRead open holds a shared flock and a kReadWrite open an
// exclusive one, both taken without waiting, so readers share a file and a
// writer has it alone among the opens made here. A mapping holds a
// duplicate of the descriptor, which keeps the lock until the mapping is
// closed. Like every flock, it binds only those who take it.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/posix/posix_util.h"

namespace tvk::platform {

struct MapFile {
    int fd = -1;
    MapAccess access = MapAccess::kRead;
};

struct FileMapping {
    int fd = -1;  // a duplicate of the file's descriptor
    MapAccess access = MapAccess::kRead;
    int64_t size = 0;
};

namespace {

int64_t DescriptorSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access) {
    if (hostPath == nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    const std::string path = NativePath(WideToUtf8(hostPath).c_str());
    const int flags = (access == MapAccess::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    const int fd = OpenPlainFile(path.c_str(), flags);
    if (fd < 0) {
        Fail(errno);
        return nullptr;
    }
    const int lock = access == MapAccess::kRead ? LOCK_SH : LOCK_EX;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        Fail(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return nullptr;
    }
    return new MapFile{fd, access};
}

int64_t MapFileSize(MapFile* file) { return file != nullptr ? DescriptorSize(file->fd) : -1; }

FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size) {
    if (file == nullptr || size < 0 ||
        (access == MapAccess::kReadWrite && file->access != MapAccess::kReadWrite)) {
        Fail(EINVAL);
        return nullptr;
    }
    const int64_t fileSize = DescriptorSize(file->fd);
    if (fileSize < 0) return nullptr;
    if (size == 0) size = fileSize;
    if (size == 0 || (access == MapAccess::kRead && size > fileSize)) {
        Fail(EINVAL);
        return nullptr;
    }
    if (size > fileSize && ::ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
        Fail(errno);
        return nullptr;
    }
    const int fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return nullptr;
    }
    return new FileMapping{fd, access, size};
}

void CloseMapFile(MapFile* file) {
    if (file == nullptr) return;
    ::close(file->fd);
    delete file;
}

void CloseMapping(FileMapping* mapping) {
    if (mapping == nullptr) return;
    ::close(mapping->fd);
    delete mapping;
}

MapView MapFileView(FileMapping* mapping, int64_t offset, size_t length) {
    if (mapping == nullptr || length == 0 || offset < 0 || offset % kViewAlignment != 0 ||
        offset > mapping->size || length > static_cast<uint64_t>(mapping->size - offset)) {
        Fail(EINVAL);
        return {};
    }
    const bool read = mapping->access == MapAccess::kRead;
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    if (read) flags |= MAP_POPULATE;
#endif
    void* p = ::mmap(nullptr, length, read ? PROT_READ : PROT_READ | PROT_WRITE, flags, mapping->fd,
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        Fail(errno);
        return {};
    }
#ifdef MADV_POPULATE_WRITE
    // Faulting a written view in one call instead of page by page; older
    // kernels refuse the advice, and the pages then fault as they are written.
    if (!read) ::madvise(p, length, MADV_POPULATE_WRITE);
#endif
    return MapView{static_cast<uint8_t*>(p), length};
}

bool FlushView(const MapView& view) {
    if (view.data == nullptr) {
        Fail(EINVAL);
        return false;
    }
    if (::msync(view.data, view.size, MS_SYNC) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool UnmapView(MapView* view) {
    if (view == nullptr || view->data == nullptr) {
        Fail(EINVAL);
        return false;
    }
    const int rc = ::munmap(view->data, view->size);
    if (rc != 0) Fail(errno);
    *view = MapView{};
    return rc == 0;
}

}  // namespace tvk::platform
