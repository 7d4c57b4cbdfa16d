// File input and output: open, read, write, flush, release, and the volume's size (statfs).
//
// Open replies set keep_cache: Linux drops a file's cached pages at every open unless told to keep
// them, and the file system already drops them itself (through the invalidation callback) whenever
// the content changes, before the next open is answered.

#include <errno.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {
namespace {

// statvfs counts are reported to 32-bit callers too; larger values are clamped.
constexpr uint64_t kMaxFileCount = 0xFFFFFFFFu;

void FuseOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file_info) {
  fuse_file_info info = *file_info;
  ContextOf(request)->fs->Open(ClientIdFromRequest(request), EntryId(static_cast<int64_t>(inode)),
                               [request, info](plenko::ds::Status status, int64_t handle) mutable {
                                 if (status != plenko::ds::SUCCESS) {
                                   OMBREL_LOG(ERROR)
                                       << "open: failed with status " << StatusString(status);
                                   ReplyStatus(request, status);
                                   return;
                                 }
                                 info.fh = static_cast<uint64_t>(handle);
                                 info.keep_cache = 1;
                                 fuse_reply_open(request, &info);
                               });
}

void FuseRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
              fuse_file_info* file_info) {
  ContextOf(request)->fs->Read(
      ClientIdFromRequest(request), static_cast<int64_t>(file_info->fh), static_cast<int64_t>(size),
      offset, [request, size, offset](plenko::ds::Status status, Buffer data) {
        if (status == plenko::ds::NO_OP) {
          fuse_reply_err(request, EIO);
          return;
        }
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Read failed at offset=" << offset << " size=" << size << " "
                            << StatusString(status);
          ReplyStatus(request, status);
          return;
        }
        // A read at or past the end answers what there is, possibly nothing: a short read.
        fuse_reply_buf(request, reinterpret_cast<const char*>(data.data()),
                       std::min<size_t>(data.size(), size));
      });
}

void FuseWrite(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset,
               fuse_file_info* file_info) {
  // The bytes live in the receive buffer, which the next request overwrites.
  Buffer data = Buffer::ForOverwrite(size);
  if (size > 0) std::memcpy(data.data(), bytes, size);
  ContextOf(request)->fs->Write(
      ClientIdFromRequest(request), static_cast<int64_t>(file_info->fh), std::move(data), offset,
      [request, size](plenko::ds::Status status) {
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "write: failed with status " << StatusString(status);
          ReplyStatus(request, status);
          return;
        }
        fuse_reply_write(request, size);
      });
}

void FuseFlush(fuse_req_t request, fuse_ino_t, fuse_file_info* file_info) {
  ContextOf(request)->fs->Flush(ClientIdFromRequest(request), static_cast<int64_t>(file_info->fh),
                                [request](plenko::ds::Status status) {
                                  if (status != plenko::ds::SUCCESS) {
                                    OMBREL_LOG(ERROR)
                                        << "flush: failed with status " << StatusString(status);
                                  }
                                  ReplyStatus(request, status);
                                });
}

void FuseRelease(fuse_req_t request, fuse_ino_t, fuse_file_info* file_info) {
  ContextOf(request)->fs->Close(
      static_cast<int64_t>(file_info->fh), [request](plenko::ds::Status status) {
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "release: failed with status " << StatusString(status);
        }
        ReplyStatus(request, status);
      });
}

void FuseStatFileSystem(fuse_req_t request, fuse_ino_t) {
  FuseSessionContext* context = ContextOf(request);
  OmbrelFS* fs = context->fs;
  fs->GetStorageSpaceUsage([request, fs](plenko::ds::Status status, StorageSpaceUsage usage) {
    if (status != plenko::ds::SUCCESS) {
      ReplyStatus(request, status);
      return;
    }
    struct statvfs info;
    std::memset(&info, 0, sizeof(info));
    info.f_bsize = StorageSpaceUsage::kBlockSize;
    info.f_frsize = StorageSpaceUsage::kBlockSize;
    info.f_blocks = std::min(usage.quota_total_blocks, usage.disk_total_blocks);
    info.f_bfree = std::min(usage.quota_free_blocks, usage.disk_free_blocks);
    info.f_bavail = info.f_bfree;
    const uint64_t free_ids = static_cast<uint64_t>(std::max<int64_t>(fs->GetFreeIdCount(), 0));
    const uint64_t used_ids =
        static_cast<uint64_t>(std::max<int64_t>(fs->GetAllocatedIdCount(), 0));
    info.f_files = std::min(kMaxFileCount, used_ids + std::min(free_ids, kMaxFileCount));
    info.f_ffree = std::min(kMaxFileCount, free_ids);
    info.f_favail = info.f_ffree;
    info.f_namemax = 255;
    fuse_reply_statfs(request, &info);
  });
}

}  // namespace

void AddFileOperations(fuse_lowlevel_ops* operations) {
  operations->open = FuseOpen;
  operations->read = FuseRead;
  operations->write = FuseWrite;
  operations->flush = FuseFlush;
  operations->release = FuseRelease;
  operations->statfs = FuseStatFileSystem;
}

}  // namespace ombrel::fs
