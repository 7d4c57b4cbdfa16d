// Notices the file system raises for the user: classes of one hierarchy, handed to the stream's
// delegate as owning pointers and told apart by a visitor, so that the receiver (the user-interface
// hub) handles each class by its own operation without casts.

#ifndef FS_CORE_STREAM_NOTIFICATION_H_
#define FS_CORE_STREAM_NOTIFICATION_H_

#include <cstdint>
#include <string>
#include <utility>

namespace ombrel::fs {

namespace notifications {

// Kinds of legacy notices; the numbers are the receiver's.
enum NotificationType : int32_t {
  PERMISSION_DENIED = 4,
  CANT_CREATE_ZDOC_ITEM = 11,
  CANT_CREATE_NO_PERMISION = 12,
  CANT_CREATE_NO_PERMISION_TP = 13,
  CANT_DELETE_FILE_NO_PERMISSION_TP = 18,
  CANT_DELETE_FOLDER_NO_PERMISSION_TP = 19,
  CANT_DELETE_TP = 20,
  CANT_DELETE_VIRTUAL_FOLDER = 21,
  CANT_DELETE_FILE_NO_PERMISSION = 22,
  CANT_DELETE_FOLDER_NO_PERMISSION = 23,
};

}  // namespace notifications

class LegacyNotification;
class DatabaseFullErrorNotification;
class CantUploadStorageFullNotification;
class DownloadQuotaNotification;

// One operation per notification class.
class NotificationVisitor {
 public:
  virtual ~NotificationVisitor() = default;
  virtual void Visit(const LegacyNotification& notification) = 0;
  virtual void Visit(const DatabaseFullErrorNotification& notification) = 0;
  virtual void Visit(const CantUploadStorageFullNotification& notification) = 0;
  virtual void Visit(const DownloadQuotaNotification& notification) = 0;
};

class Notification {
 public:
  virtual ~Notification() = default;
  // Calls the visitor's operation for this object's class.
  virtual void Accept(NotificationVisitor& visitor) const = 0;
};

// A notice about one account. The file system never names the account: the receiver fills the
// token in.
class AccountNotification : public Notification {
 public:
  bool has_account_token() const { return has_account_token_; }
  const std::string& account_token() const { return account_token_; }
  void set_account_token(std::string token) {
    account_token_ = std::move(token);
    has_account_token_ = true;
  }

 private:
  bool has_account_token_ = false;
  std::string account_token_;
};

// A notice of a kind the receiver knows by number, with two detail words and a text (as a rule the
// name of the entry concerned).
class LegacyNotification : public AccountNotification {
 public:
  LegacyNotification(int32_t type, int64_t detail1, int64_t detail2, std::string text)
      : type_(type), detail1_(detail1), detail2_(detail2), text_(std::move(text)) {}
  void Accept(NotificationVisitor& visitor) const override { visitor.Visit(*this); }

  int32_t type() const { return type_; }
  int64_t detail1() const { return detail1_; }
  int64_t detail2() const { return detail2_; }
  const std::string& text() const { return text_; }

 private:
  int32_t type_;
  int64_t detail1_;
  int64_t detail2_;
  std::string text_;
};

// The metadata database could not be written: the disk is full.
class DatabaseFullErrorNotification : public AccountNotification {
 public:
  void Accept(NotificationVisitor& visitor) const override { visitor.Visit(*this); }
};

// An upload was refused because the storage quota is used up.
class CantUploadStorageFullNotification : public AccountNotification {
 public:
  // `shared`: the item is shared, or could not be read; `path`: where it is in the volume.
  CantUploadStorageFullNotification(bool shared, std::string path)
      : shared_(shared), path_(std::move(path)) {}
  void Accept(NotificationVisitor& visitor) const override { visitor.Visit(*this); }

  bool shared() const { return shared_; }
  const std::string& path() const { return path_; }

 private:
  bool shared_;
  std::string path_;
};

// A read failed because the item's download quota is used up.
class DownloadQuotaNotification : public Notification {
 public:
  void Accept(NotificationVisitor& visitor) const override { visitor.Visit(*this); }
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_NOTIFICATION_H_
