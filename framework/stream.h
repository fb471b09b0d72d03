// Seekable byte streams with observable state.
//
// Volume browsers hand out streams for files wherever they live: on disk (`fs_stream`), in memory
// (`mem_stream`, also the body of every network response), or shown under another identity
// (`adapter_stream`, `bd_stream`). Every size and offset is 64-bit: movies pass 2 GiB.
//
// State: a stream is made closed, opened by its own open operation (`readable` and `writable`
// tell which directions are allowed), used, and closed. Readers and `copy_stream` test
// `readable` and `writable`, not `opened`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/event.h"

namespace kiv {

using pint64 = property<std::int64_t>;

enum seek_origin : int { seek_begin = 0, seek_current = 1, seek_end = 2 };

class stream {
public:
    stream() = default;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    virtual ~stream() = default;

    // Moves `position` to offset from the start, the current position or the end (seek_origin).
    virtual bool seek(std::int64_t offset, int origin);
    // Reads up to `count` bytes into buffer + offset; returns the number read.
    virtual std::int64_t read(void* buffer, std::int64_t offset, std::int64_t count);
    // Writes `count` bytes from buffer + offset; returns the number written.
    virtual std::int64_t write(const void* buffer, std::int64_t offset, std::int64_t count);
    virtual bool close() { return false; }
    // The bytes from `position` to `size`, cut at the first NUL byte.
    virtual std::string read_all();

    pbool readable;
    pbool writable;
    pbool opened;
    pstring name;  // path or URL
    pint64 size;
    pint64 position;
};

// Bytes in one block of memory. An owned block is freed with the stream; a growable stream takes
// a larger block when a write passes its capacity.
class mem_stream : public stream {
public:
    mem_stream() = default;
    ~mem_stream() override;

    bool seek(std::int64_t offset, int origin) override;
    std::int64_t read(void* buffer, std::int64_t offset, std::int64_t count) override;
    std::int64_t write(const void* buffer, std::int64_t offset, std::int64_t count) override;

    // Shows `length` bytes at block + offset; `own` hands the block over (it must come from
    // std::malloc, and is only taken with offset 0) and lets the stream grow.
    virtual void open_external(unsigned char* block, std::int64_t offset, std::int64_t length,
                               bool own);
    // A new owned block of `length` bytes (zeroed) that all count as data. False when the memory
    // cannot be had; the stream is then open and empty.
    virtual bool open_sized(std::int64_t length);
    virtual void open_empty();

    // Gives the block and its data size to the caller, who frees it with std::free; the stream
    // keeps no block. Null when the stream holds none.
    unsigned char* release(std::int64_t& data_size);
    // Takes an std::malloc block holding `data_size` bytes of data in `block_size` bytes.
    void take(unsigned char* block, std::int64_t block_size, std::int64_t data_size);

    const unsigned char* bytes() const { return data; }

    pbool growable;
    pint64 growth_step;

    unsigned char* data = nullptr;
    std::int64_t capacity = 0;
    bool owns = false;

protected:
    void free_block();
    void mark_open(std::int64_t data_size);
};

// A file on disk through the C library's buffered files.
class fs_stream : public stream {
public:
    enum open_mode : int { write_mode = 0, append_mode = 1, read_mode = 2, update_mode = 3 };

    fs_stream() = default;
    ~fs_stream() override;

    bool seek(std::int64_t offset, int origin) override;
    std::int64_t read(void* buffer, std::int64_t offset, std::int64_t count) override;
    std::int64_t write(const void* buffer, std::int64_t offset, std::int64_t count) override;
    // False when buffered data could not reach the disk (a full disk shows up here).
    bool close() override;

    virtual bool open(const std::string& path, int open_mode);

    event opened_event;  // after every open attempt
    event closed_event;  // by every close

    std::FILE* file = nullptr;
    int mode = read_mode;

private:
    // The C library needs a seek between a read and a following write (and the reverse).
    enum class last_op { none, reading, writing };
    void switch_to(last_op op);
    last_op last_ = last_op::none;
};

// Shows another stream under its own identity: its state properties follow the attached
// stream's, and reads, writes, seeks and closes go through to it.
class adapter_stream : public stream {
public:
    adapter_stream() = default;
    ~adapter_stream() override;

    bool seek(std::int64_t offset, int origin) override;
    std::int64_t read(void* buffer, std::int64_t offset, std::int64_t count) override;
    std::int64_t write(const void* buffer, std::int64_t offset, std::int64_t count) override;
    bool close() override;

    // Takes the stream and owns it; a stream attached before is let go first.
    void attach(stream* other);

    stream* attached = nullptr;
    bool owns_attached = false;

private:
    void detach();
    void follow_readable() { readable.set(attached->readable.get()); }
    void follow_writable() { writable.set(attached->writable.get()); }
    void follow_opened() { opened.set(attached->opened.get()); }
    void follow_name() { name.set(attached->name.get()); }
    void follow_size() { size.set(attached->size.get()); }
    void follow_position() { position.set(attached->position.get()); }
};

// The stream the catalog's browser hands out for a photo's file.
class bd_stream : public adapter_stream {};

// Copies all of the source's data (rewound first) into the target at its position, in chunks of
// at most `chunk` bytes. True only when every byte read was written and the source gave as many
// bytes as its size promised. False for an unreadable source, an unwritable target, an empty
// source, a short read or write and a failed allocation.
constexpr std::int64_t copy_chunk_bytes = 100'000'000;
bool copy_stream(stream& target, stream& source, std::int64_t chunk = copy_chunk_bytes);

}  // namespace kiv
