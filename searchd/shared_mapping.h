// One read-only memory mapping of an index file shared by all connections of the process.
// SQLite's own memory-mapped I/O maps the file once per connection, so a server with eight
// connections showed eight times the index in its resident memory. This VFS passes every
// operation to the default one, except that the pages of a database opened read-only come
// from a process-wide mapping of that file (one per file, replaced when the file's size
// changes): handed to SQLite in place when the connection enables memory-mapped I/O, copied
// otherwise.
#pragma once

namespace orvanta::searchd {

// Registers the VFS once (not as the default) and returns its name for sqlite3_open_v2.
// nullptr when it cannot be registered; callers then open with the default VFS.
const char* SharedMappingVfs();

// Bytes of index files mapped by the process right now (tests and benchmarks).
unsigned long long SharedMappingBytes();

}  // namespace orvanta::searchd
