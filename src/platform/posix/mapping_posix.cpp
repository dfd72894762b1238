// File mappings on POSIX, without mmap: a mapped page of a file that
// another program has cut short, or one written on a full disk that has
// no block left for it, ends the process with SIGBUS. A view moves its
// pieces with pread and pwrite through a buffer of its own instead, and a
// mapping that extends its file reserves the blocks first.
//
// Sharing: a kRead open holds a shared flock and a kReadWrite open an
// exclusive one, both taken without waiting, so readers share a file and a
// writer has it alone among the opens made here. A mapping holds a
// duplicate of the descriptor, which keeps the lock until the mapping is
// closed. Like every flock, it binds only those who take it: a file cut
// short all the same fails the pieces that reach past its new end.
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend_alloc.h"
#include "platform/files.h"
#include "platform/errors.h"
#include "platform/mapping.h"
#include "platform/mapping_checks.h"
#include "platform/mapping_views.h"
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

// A file that ends before `length` bytes from `pos` have been read or
// written has been cut short under its mapping: EIO, as an unreadable page.
bool ReadAt(int fd, uint8_t* out, size_t length, int64_t pos) {
    size_t done = 0;
    if (!PreadAll(fd, out, length, pos, &done)) return false;
    if (done < length) {
        Fail(EIO);
        return false;
    }
    return true;
}

bool WriteAt(int fd, const uint8_t* data, size_t length, int64_t pos) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        pos += n;
    }
    return true;
}

// Writes the zeros of [from, from + length): what reserves the blocks
// where the file system cannot allocate them without writing. Returns 0 or
// the error number.
int WriteZeros(int fd, int64_t from, int64_t length) {
    static const uint8_t zeros[65536] = {};
    while (length > 0) {
        const size_t n = length < static_cast<int64_t>(sizeof(zeros)) ? static_cast<size_t>(length) : sizeof(zeros);
        if (!WriteAt(fd, zeros, n, from)) return static_cast<int>(LastError());
        from += static_cast<int64_t>(n);
        length -= static_cast<int64_t>(n);
    }
    return 0;
}

// Lengthens the file from `from` to `to` bytes with blocks on the disk for
// every byte added, so that no later write finds the disk full; on failure
// the file keeps its length. Returns 0 or the error number.
int Extend(int fd, int64_t from, int64_t to) {
    int rc;
    do {
#ifdef __linux__
        // The system call itself: posix_fallocate of glibc would fall back
        // to a racy write of one byte per block of its own.
        rc = ::fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0 ? 0 : errno;
#else
        rc = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
#endif
    } while (rc == EINTR);
    // A file system without the call: its blocks are reserved by writing.
    if (rc == EOPNOTSUPP || rc == ENOTSUP || rc == EINVAL || rc == ENOSYS) rc = WriteZeros(fd, from, to - from);
    if (rc != 0) {
        const int cut = ::ftruncate(fd, static_cast<off_t>(from));
        (void)cut;  // failing, it leaves zeros past the old end: the mapping fails all the same
    }
    return rc;
}

}  // namespace

MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access) {
    if (hostPath == nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    bool exact = false;
    const std::string path = NativePath(WideToUtf8(hostPath, &exact).c_str());
    if (!exact) {  // its '?' would name another file
        Fail(EILSEQ);
        return nullptr;
    }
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
    return NewOrRelease<MapFile>([fd] { ::close(fd); }, fd, access);
}

int64_t MapFileSize(MapFile* file) { return file != nullptr ? DescriptorSize(file->fd) : -1; }

FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size) {
    if (!MappingArgumentsOk(file, access, size)) {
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
    // Everything that can fail comes before the file grows.
    std::unique_ptr<FileMapping> mapping(NewOrRelease<FileMapping>([] {}, -1, access, size));
    if (mapping == nullptr) return nullptr;
    mapping->fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (mapping->fd < 0) {
        Fail(errno);
        return nullptr;
    }
    if (size > fileSize) {
        const int rc = Extend(file->fd, fileSize, size);
        if (rc != 0) {
            Fail(rc);
            ::close(mapping->fd);
            return nullptr;
        }
    }
    return mapping.release();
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

namespace mapping_backend {

MapAccess Access(const FileMapping* mapping) { return mapping->access; }
int64_t MappedSize(const FileMapping* mapping) { return mapping->size; }
int64_t FileSize(FileMapping* mapping) { return DescriptorSize(mapping->fd); }
bool ReadAt(FileMapping* mapping, uint8_t* out, size_t length, int64_t pos) {
    return platform::ReadAt(mapping->fd, out, length, pos);
}
bool WriteAt(FileMapping* mapping, const uint8_t* data, size_t length, int64_t pos) {
    return platform::WriteAt(mapping->fd, data, length, pos);
}
bool Sync(FileMapping* mapping) {
    if (::fdatasync(mapping->fd) == 0) return true;
    Fail(errno);
    return false;
}
void FailInvalidArgument() { Fail(EINVAL); }
void FailAccessDenied() { Fail(EACCES); }
void FailCutShort() { Fail(EIO); }

}  // namespace mapping_backend

}  // namespace tvk::platform
