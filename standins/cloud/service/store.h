#pragma once
// Records of the service in SQLite: accounts, devices, tokens, the customer account, folders,
// files, stored contents, shares and the upgrade offer. One connection; every call holds the
// store's lock, and a Transaction holds it across several calls.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tolva::cloud {

struct Account {
    int id = -1;
    std::string login;
    std::string password;
    std::string name;  // display name
    std::string server;
    std::string uuid;
    std::int64_t quota = 0;
    std::int64_t created = 0;
};

struct Customer {
    int id = -1;
    std::string name;
    std::string password;
    std::string token;
};

struct Folder {
    int id = 0;
    int userId = -1;
    int parentId = -1;
    std::string name;
    std::string descp;
    std::int64_t modified = 0;
};

struct FileRecord {
    int id = -1;
    int userId = -1;
    int parentId = 0;
    std::string name;
    std::string descp;
    int refid = -1;
    std::int64_t size = 0;
    std::string md5;
    int mcounter = 1;
    int attribute = 0;
    std::int64_t modified = 0;
};

struct Content {
    int id = -1;
    std::string sha256;  // key of the stored bytes
    std::string md5;
    std::int64_t size = 0;
    int ownerUid = -1;
    std::string fileName;
    int replaces = 0;  // the content an upload for an existing file replaces
    std::int64_t created = 0;
};

struct Share {
    std::string key;
    int refid = -1;
    std::string name;
    std::string descp;
    std::int64_t created = 0;
    std::int64_t due = 0;
};

struct Offer {
    std::string latestVersion;
    std::string packageFile;
    std::string upgradeUrl;  // empty: served by this process from packageFile
    std::string message;
    int beta = 0;
    int forced = 0;
};

class Store {
    struct Key {};  // only Open makes stores

public:
    Store(Key, sqlite3* db);
    // Opens (creating when needed) the database; nullptr with `error` set on failure.
    static std::unique_ptr<Store> Open(const std::filesystem::path& file, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Holds the store's lock and an SQLite transaction; rolled back unless committed.
    class Transaction {
    public:
        explicit Transaction(Store& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void Commit();

    private:
        Store& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool done_ = false;
    };

    std::string Meta(const std::string& key);
    void SetMeta(const std::string& key, const std::string& value);

    // Accounts
    std::optional<Account> CreateAccount(Account account);  // id < 0 picks the next id
    std::optional<Account> AccountById(int id);
    std::optional<Account> AccountByLogin(const std::string& login);
    std::vector<Account> Accounts();
    bool SetQuota(int userId, std::int64_t quota);

    // Devices and tokens: binding a device issues a fresh token for that user and device.
    std::string BindDevice(int userId, const std::string& uuid, const std::string& equipName,
                           const std::string& clientType, const std::string& clientVersion);
    bool TokenValid(int userId, const std::string& token);
    bool RevokeToken(int userId, const std::string& token);
    bool HasLiveToken(int userId);
    std::vector<std::string> Devices(int userId);
    // Sign-ins on the login page: a device may be bound only for a user who just signed in there.
    void NotePageSignIn(int userId, std::int64_t at);
    std::optional<std::int64_t> LastPageSignIn(int userId);

    // The fixed customer account of the storage service
    Customer EnsureCustomer(const std::string& name, const std::string& password);
    std::optional<Customer> CustomerByName(const std::string& name);
    std::optional<Customer> CustomerById(int id);
    std::string RenewCustomerToken(int id);

    // Folders (id 0 is each user's root and has no row)
    std::optional<Folder> FolderById(int userId, int id);
    std::vector<Folder> Folders(int userId, int parentId);
    int CreateFolder(const Folder& folder);
    void MoveFolder(int id, int parentId);
    void DeleteFolder(int id);
    bool FolderHasChildren(int id);
    // True when `name` names a folder or a file in the folder, ignoring the given items.
    bool NameTaken(int userId, int parentId, const std::string& name, int exceptFolder = -1,
                   int exceptFile = -1);

    // Files
    std::optional<FileRecord> FileById(int userId, int id);
    std::vector<FileRecord> Files(int userId, int parentId, int offset, int limit);
    int CountFiles(int userId, int parentId);
    int CreateFile(const FileRecord& file);
    void UpdateFile(const FileRecord& file);
    void DeleteFile(int id);
    std::int64_t UsedBytes(int userId);
    int FileCount(int userId);

    // Contents
    int AddContent(const Content& content);
    std::optional<Content> ContentById(int id);
    // The newest upload that replaces `refid`, when any.
    std::optional<Content> Replacement(int refid);
    // After a file stopped using `refid`: drops it and its pending replacements when nothing
    // uses them. Returns the storage keys no content refers to any more.
    std::vector<std::string> ReleaseContent(int refid);
    // Drops unused contents created before the time (uploads never recorded).
    std::vector<std::string> SweepContents(std::int64_t createdBefore);
    bool ContentStored(const std::string& sha256);

    // Shares
    void AddShare(const Share& share);
    std::optional<Share> ShareByKey(const std::string& key);

    // Upgrade offer
    std::optional<Offer> GetOffer();
    void SetOffer(const std::optional<Offer>& offer);

private:
    void Exec(const char* sql);
    std::vector<std::string> DropContents(const std::vector<int>& ids);

    struct DbClose {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, DbClose> db_;
    std::recursive_mutex mutex_;
    friend class Statement;
};

}  // namespace tolva::cloud
