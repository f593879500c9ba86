// The system's sys/stat.h, with `struct stat` and stat()/fstat()/lstat() replaced by ones over
// the wide-character API: UTF-8 names, 64-bit sizes, a file's index as its inode (the system's
// own gives 0 for every file), links and junctions seen by lstat().
#pragma once
#include_next <sys/stat.h>
#include <sys/types.h>

#include "../orvanta_posix.h"

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
// Nor sockets nor FIFOs appear in Windows' file system.
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif

#ifdef __cplusplus
extern "C" {
#endif
struct orvanta_stat {
    unsigned long long st_dev;
    unsigned long long st_ino;
    unsigned int st_mode;
    unsigned int st_nlink;
    uid_t st_uid;
    gid_t st_gid;
    long long st_size;
    struct timespec st_atim;
    struct timespec st_mtim;
    struct timespec st_ctim;
};
int orvanta_stat(const char* path, struct orvanta_stat* st);
int orvanta_fstat(int fd, struct orvanta_stat* st);
int orvanta_lstat(const char* path, struct orvanta_stat* st);
#ifdef __cplusplus
}
// POSIX's mkdir takes the mode; the folder's rights come from its parent's ACL instead.
int mkdir(const char* path, mode_t mode);
#endif

// The whole seconds, as POSIX names them.
#define st_atime st_atim.tv_sec
#define st_mtime st_mtim.tv_sec
#define st_ctime st_ctim.tv_sec

#define stat orvanta_stat
#define fstat orvanta_fstat
#define lstat orvanta_lstat
