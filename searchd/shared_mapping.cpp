#include "searchd/shared_mapping.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvanta::searchd {

namespace {

constexpr const char* kVfsName = "orvanta-shared-map";

std::atomic<unsigned long long> g_mappedBytes{0};

// One mapping of the whole file at some moment. When the file's size changes a new one takes
// its place; the old one stays mapped (its pages given back) until the last connection to
// the file closes, so a page SQLite still holds from it never goes away.
struct Region {
    Region(void* b, std::size_t s) : base(b), size(s) {}
    ~Region() { munmap(base, size); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    void* base;
    std::size_t size;
};

struct Mapping {
    int fd = -1;
    std::mutex mutex;
    std::vector<std::unique_ptr<Region>> regions;  // all made, the current one last
    std::atomic<Region*> current{nullptr};
    int users = 0;
    ~Mapping() {
        if (Region* r = current.load()) g_mappedBytes -= r->size;
        if (fd >= 0) close(fd);
    }

    // Follows the file's size as SQLite sees it at the start of each read transaction.
    void Resize(sqlite3_int64 size) {
        const auto want = static_cast<std::size_t>(size > 0 ? size : 0);
        Region* old = current.load(std::memory_order_acquire);
        if (old && old->size == want) return;
        std::lock_guard<std::mutex> lock(mutex);
        old = current.load(std::memory_order_relaxed);
        if (old && old->size == want) return;
        Region* made = nullptr;
        if (want > 0) {
            void* base = mmap(nullptr, want, PROT_READ, MAP_SHARED, fd, 0);
            if (base != MAP_FAILED) {
                regions.push_back(std::make_unique<Region>(base, want));
                made = regions.back().get();
            }
        }
        // Without a mapping, reads go to the file itself.
        current.store(made, std::memory_order_release);
        g_mappedBytes += (made ? made->size : 0);
        if (old) {
            g_mappedBytes -= old->size;
            // A file mapping's pages can be dropped at any time: a later touch reads them
            // from the file again.
            madvise(old->base, old->size, MADV_DONTNEED);
        }
    }
    const char* At(sqlite3_int64 offset, std::size_t amount) const {
        const Region* r = current.load(std::memory_order_acquire);
        if (!r || offset < 0 || static_cast<std::size_t>(offset) + amount > r->size) {
            return nullptr;
        }
        return static_cast<const char*>(r->base) + offset;
    }
};

using FileKey = std::pair<dev_t, ino_t>;
std::mutex g_registryMutex;
std::map<FileKey, std::shared_ptr<Mapping>>& Registry() {
    static auto* registry = new std::map<FileKey, std::shared_ptr<Mapping>>();
    return *registry;
}

std::shared_ptr<Mapping> Attach(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& registry = Registry();
    const FileKey key{st.st_dev, st.st_ino};
    auto it = registry.find(key);
    if (it == registry.end()) {
        auto mapping = std::make_shared<Mapping>();
        mapping->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (mapping->fd < 0) return nullptr;
        it = registry.emplace(key, std::move(mapping)).first;
    }
    ++it->second->users;
    return it->second;
}

void Detach(const std::shared_ptr<Mapping>& mapping) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (--mapping->users > 0) return;
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->second == mapping) {
            registry.erase(it);
            break;
        }
    }
}

sqlite3_vfs* Real(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// Our file: the default VFS's file object follows it in the same allocation.
struct File {
    sqlite3_file base;
    std::shared_ptr<Mapping>* mapping;
};
static_assert(sizeof(File) % 8 == 0, "the default VFS's file object must stay aligned");

sqlite3_file* RealFile(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1);
}
const sqlite3_io_methods* RealMethods(sqlite3_file* f) {
    return RealFile(f)->pMethods;
}

int Close(sqlite3_file* f) {
    File* file = reinterpret_cast<File*>(f);
    const int rc = RealMethods(f)->xClose(RealFile(f));
    if (file->mapping) {
        Detach(*file->mapping);
        delete file->mapping;
        file->mapping = nullptr;
    }
    return rc;
}

int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    File* file = reinterpret_cast<File*>(f);
    if (file->mapping && amount > 0) {
        if (const char* at = (*file->mapping)->At(offset, static_cast<std::size_t>(amount))) {
            std::memcpy(buffer, at, static_cast<std::size_t>(amount));
            return SQLITE_OK;
        }
    }
    return RealMethods(f)->xRead(RealFile(f), buffer, amount, offset);
}

int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return RealMethods(f)->xWrite(RealFile(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return RealMethods(f)->xTruncate(RealFile(f), size);
}
int Sync(sqlite3_file* f, int flags) {
    return RealMethods(f)->xSync(RealFile(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    const int rc = RealMethods(f)->xFileSize(RealFile(f), size);
    File* file = reinterpret_cast<File*>(f);
    if (rc == SQLITE_OK && file->mapping) (*file->mapping)->Resize(*size);
    return rc;
}
int Lock(sqlite3_file* f, int level) {
    return RealMethods(f)->xLock(RealFile(f), level);
}
int Unlock(sqlite3_file* f, int level) {
    return RealMethods(f)->xUnlock(RealFile(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return RealMethods(f)->xCheckReservedLock(RealFile(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    // The default VFS would map the file once more for this connection; the pages come
    // from the shared mapping instead (Fetch).
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        if (arg) *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
    }
    return RealMethods(f)->xFileControl(RealFile(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return RealMethods(f)->xSectorSize(RealFile(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return RealMethods(f)->xDeviceCharacteristics(RealFile(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return RealMethods(f)->xShmMap(RealFile(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return RealMethods(f)->xShmLock(RealFile(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    RealMethods(f)->xShmBarrier(RealFile(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return RealMethods(f)->xShmUnmap(RealFile(f), deleteFlag);
}
// Pages straight from the shared mapping, without a copy (SQLite asks only when the
// connection's mmap_size is above zero).
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    File* file = reinterpret_cast<File*>(f);
    *out = nullptr;
    if (file->mapping && amount > 0) {
        *out = const_cast<char*>((*file->mapping)->At(offset, static_cast<std::size_t>(amount)));
    }
    return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;  // regions live until the file's last connection closes
}

const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods m;
    std::memset(&m, 0, sizeof m);
    m.iVersion = 3;
    m.xClose = Close;
    m.xRead = Read;
    m.xWrite = Write;
    m.xTruncate = Truncate;
    m.xSync = Sync;
    m.xFileSize = FileSize;
    m.xLock = Lock;
    m.xUnlock = Unlock;
    m.xCheckReservedLock = CheckReservedLock;
    m.xFileControl = FileControl;
    m.xSectorSize = SectorSize;
    m.xDeviceCharacteristics = DeviceCharacteristics;
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
    return m;
}();

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->mapping = nullptr;
    sqlite3_file* real = RealFile(f);
    const int rc = Real(vfs)->xOpen(Real(vfs), name, real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->pMethods = nullptr;
        return rc;
    }
    if (!real->pMethods || real->pMethods->iVersion < 2) {
        // Not a file this wrapper knows how to pass on.
        if (real->pMethods) real->pMethods->xClose(real);
        f->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    f->pMethods = &kMethods;
    if ((flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READONLY)) {
        if (std::shared_ptr<Mapping> mapping = Attach(name)) {
            file->mapping = new std::shared_ptr<Mapping>(std::move(mapping));
        }
    }
    return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Real(vfs)->xDelete(Real(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    return Real(vfs)->xFullPathname(Real(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Real(vfs)->xDlOpen(Real(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int n, char* out) {
    Real(vfs)->xDlError(Real(vfs), n, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    Real(vfs)->xDlClose(Real(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
    return Real(vfs)->xRandomness(Real(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int micro) {
    return Real(vfs)->xSleep(Real(vfs), micro);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return Real(vfs)->xCurrentTime(Real(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
    return Real(vfs)->xGetLastError ? Real(vfs)->xGetLastError(Real(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

}  // namespace

const char* SharedMappingVfs() {
    static const char* name = []() -> const char* {
        sqlite3_initialize();
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (!real || real->iVersion < 2) return nullptr;
        static sqlite3_vfs vfs;
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = kVfsName;
        vfs.pAppData = real;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
        return kVfsName;
    }();
    return name;
}

unsigned long long SharedMappingBytes() {
    return g_mappedBytes.load();
}

}  // namespace orvanta::searchd
