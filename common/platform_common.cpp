// The part of the platform layer that reads the same on every system: the Windows layer
// gives its failures as errno values too.
#include <cerrno>
#include <cstring>
#include <string>

#include "common/platform.h"

namespace orvanta {

std::string DescribeError(int error) {
    switch (error) {
        case ENOSPC:
            return "磁盘空间不足";
        case EDQUOT:
            return "超出磁盘配额";
        case EROFS:
            return "只读文件系统";
        case EACCES:
        case EPERM:
            return "没有写入权限";
        case ENOENT:
            return "文件夹不存在";
        default:
            return std::strerror(error);
    }
}

}  // namespace orvanta
