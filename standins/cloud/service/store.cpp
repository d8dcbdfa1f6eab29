/*
 * Keeps the cloud service's accounts, device bindings, tokens, customers, folders, files, content
 * records, shares and the single upgrade offer in one SQLite database. Store::Open opens or
 * creates the file, switches it to WAL and applies the schema. Each public method then either
 * locks mutex_ around its statements or, for multi-step writes, holds a Transaction, which takes
 * the same mutex and an immediate write lock. Statement wraps each prepared query, binds arguments
 * by position and turns SQLite errors into std::runtime_error; the Read* helpers map result
 * columns to structs. Files and shares point at contents rows through refid, and ReleaseContent
 * and SweepContents delete contents rows that nothing references, returning the hashes no row uses
 * any more.
 */
#include "store.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <sqlite3.h>

#include "crypto.h"
#include "text.h"

namespace tolva::cloud {

namespace {

// Every statement uses IF NOT EXISTS, so Open can run the whole schema on each start without
// touching existing data. The offer table's CHECK(id = 1) allows at most one row. The devices key
// (user_id, uuid) and the page_signins key (user_id) let INSERT OR REPLACE overwrite the earlier
// row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
    id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE, password TEXT NOT NULL,
    name TEXT NOT NULL, server TEXT NOT NULL, uuid TEXT NOT NULL, quota INTEGER NOT NULL,
    created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
    user_id INTEGER NOT NULL, uuid TEXT NOT NULL, equip_name TEXT NOT NULL,
    client_type TEXT NOT NULL, client_version TEXT NOT NULL, bound INTEGER NOT NULL,
    PRIMARY KEY(user_id, uuid));
CREATE TABLE IF NOT EXISTS tokens(
    token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, uuid TEXT NOT NULL,
    issued INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS page_signins(user_id INTEGER PRIMARY KEY, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS customers(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password TEXT NOT NULL,
    token TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS folders(
    id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, parent_id INTEGER NOT NULL,
    name TEXT NOT NULL, descp TEXT NOT NULL, modified INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS folders_parent ON folders(user_id, parent_id);
CREATE TABLE IF NOT EXISTS contents(
    id INTEGER PRIMARY KEY AUTOINCREMENT, sha256 TEXT NOT NULL, md5 TEXT NOT NULL,
    size INTEGER NOT NULL, owner_uid INTEGER NOT NULL, file_name TEXT NOT NULL,
    replaces INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS contents_replaces ON contents(replaces);
CREATE TABLE IF NOT EXISTS files(
    id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, parent_id INTEGER NOT NULL,
    name TEXT NOT NULL, descp TEXT NOT NULL, refid INTEGER NOT NULL, size INTEGER NOT NULL,
    md5 TEXT NOT NULL, mcounter INTEGER NOT NULL, attribute INTEGER NOT NULL,
    modified INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_parent ON files(user_id, parent_id, name);
CREATE INDEX IF NOT EXISTS files_refid ON files(refid);
CREATE TABLE IF NOT EXISTS shares(
    key TEXT PRIMARY KEY, refid INTEGER NOT NULL, name TEXT NOT NULL, descp TEXT NOT NULL,
    created INTEGER NOT NULL, due INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS offer(
    id INTEGER PRIMARY KEY CHECK(id = 1), latest_version TEXT NOT NULL,
    package_file TEXT NOT NULL, upgrade_url TEXT NOT NULL, message TEXT NOT NULL,
    beta INTEGER NOT NULL, forced INTEGER NOT NULL);
)sql";

}  // namespace

// A prepared statement that finalises itself; binds by position from 1.
class Statement {
public:
    // On a failed prepare the constructor throws, so the destructor never runs; db_ is set only
    // after success and is kept so that Step can report errors from the same connection.
    Statement(Store& store, const char* sql) {
        if (sqlite3_prepare_v2(store.db_.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite prepare: ") +
                                     sqlite3_errmsg(store.db_.get()));
        }
        db_ = store.db_.get();
    }
    // sqlite3_finalize accepts a null statement, so an object whose prepare produced no statement
    // still cleans up without a check.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The comma fold evaluates left to right, so arguments take placeholders in order: Bind(token,
    // userId) binds token to 1 and userId to 2. Calling Bind again starts over at placeholder 1.
    template <typename... Args>
    Statement& Bind(const Args&... args) {
        int index = 1;
        (BindOne(index++, args), ...);
        return *this;
    }
    // True while a row is available.
    bool Step() {
        // Any result other than ROW or DONE, such as a constraint violation on INSERT, becomes an
        // exception carrying SQLite's message.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
        }
        return false;
    }
    // Runs a statement for its side effects only; a row that the statement returns is ignored.
    void Run() { Step(); }
    std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    int Int32(int column) { return sqlite3_column_int(stmt_, column); }
    // A NULL column becomes an empty string. The length comes from sqlite3_column_bytes, so
    // embedded NUL bytes survive the copy.
    std::string Text(int column) {
        const auto* text = sqlite3_column_text(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        return text == nullptr ? std::string{}
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(size));
    }

private:
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so temporaries such as the
    // std::string built from a const char* may be destroyed straight after the call.
    void BindOne(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void BindOne(int index, const char* value) { BindOne(index, std::string(value)); }
    // Covers every integral type, bool included, by widening it to a 64-bit integer; std::string
    // and const char* take the overloads above.
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    void BindOne(int index, T value) {
        sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
    }

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

namespace {

// Column positions must match the order in kAccountColumns; changing either one without the other
// swaps fields silently.
Account ReadAccount(Statement& s) {
    Account a;
    a.id = s.Int32(0);
    a.login = s.Text(1);
    a.password = s.Text(2);
    a.name = s.Text(3);
    a.server = s.Text(4);
    a.uuid = s.Text(5);
    a.quota = s.Int(6);
    a.created = s.Int(7);
    return a;
}
constexpr const char* kAccountColumns =
    "SELECT id, login, password, name, server, uuid, quota, created FROM accounts ";

// Expects the six columns in the order used by the SELECTs in FolderById and Folders.
Folder ReadFolder(Statement& s) {
    Folder f;
    f.id = s.Int32(0);
    f.userId = s.Int32(1);
    f.parentId = s.Int32(2);
    f.name = s.Text(3);
    f.descp = s.Text(4);
    f.modified = s.Int(5);
    return f;
}

// Reads eleven columns in the order of kFileColumns.
FileRecord ReadFile(Statement& s) {
    FileRecord f;
    f.id = s.Int32(0);
    f.userId = s.Int32(1);
    f.parentId = s.Int32(2);
    f.name = s.Text(3);
    f.descp = s.Text(4);
    f.refid = s.Int32(5);
    f.size = s.Int(6);
    f.md5 = s.Text(7);
    f.mcounter = s.Int32(8);
    f.attribute = s.Int32(9);
    f.modified = s.Int(10);
    return f;
}
constexpr const char* kFileColumns =
    "SELECT id, user_id, parent_id, name, descp, refid, size, md5, mcounter, attribute, "
    "modified FROM files ";

// Reads columns in the order of kContentColumns.
Content ReadContent(Statement& s) {
    Content c;
    c.id = s.Int32(0);
    c.sha256 = s.Text(1);
    c.md5 = s.Text(2);
    c.size = s.Int(3);
    c.ownerUid = s.Int32(4);
    c.fileName = s.Text(5);
    c.replaces = s.Int32(6);
    c.created = s.Int(7);
    return c;
}
constexpr const char* kContentColumns =
    "SELECT id, sha256, md5, size, owner_uid, file_name, replaces, created FROM contents ";

Customer ReadCustomer(Statement& s) {
    Customer c;
    c.id = s.Int32(0);
    c.name = s.Text(1);
    c.password = s.Text(2);
    c.token = s.Text(3);
    return c;
}

}  // namespace

// sqlite3_close_v2 with null is a no-op, so this deleter also copes with a Store whose open never
// produced a handle.
void Store::DbClose::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

// The Key argument is never read; only its type is needed to call the constructor.
Store::Store(Key /*key*/, sqlite3* db) : db_(db) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, std::string* error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // The Store is built before rc is checked so that its unique_ptr owns raw at once.
    // sqlite3_open_v2 can hand back a handle even when it fails, and returning nullptr then closes
    // that handle through DbClose.
    auto store = std::make_unique<Store>(Key{}, raw);
    if (rc != SQLITE_OK) {
        if (error != nullptr) {
            *error = raw != nullptr ? sqlite3_errmsg(raw) : "cannot open database";
        }
        return nullptr;
    }
    try {
        // Waits up to 10000 ms for another connection's lock before a statement fails as busy. In
        // WAL mode readers do not block the single writer, and synchronous=NORMAL reduces syncing
        // in WAL mode.
        sqlite3_busy_timeout(raw, 10000);
        store->Exec("PRAGMA journal_mode=WAL");
        store->Exec("PRAGMA synchronous=NORMAL");
        store->Exec(kSchema);
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return nullptr;
    }
    return store;
}

// sqlite3_exec runs every statement in sql in turn, which is how the multi-statement schema is
// applied. The message it allocates is copied and freed before the throw.
void Store::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "sqlite error";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// Locks mutex_ for the object's whole life. BEGIN IMMEDIATE takes the database write lock at the
// start rather than on the first write, so another writer is met at BEGIN and the busy timeout
// applies there.
Store::Transaction::Transaction(Store& store) : store_(store), lock_(store.mutex_) {
    store_.Exec("BEGIN IMMEDIATE");
}

// Without Commit every change is rolled back, including when a statement threw part way. Errors
// from ROLLBACK are swallowed because a destructor must not throw.
Store::Transaction::~Transaction() {
    if (!done_) {
        try {
            store_.Exec("ROLLBACK");
        } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more to undo
        }
    }
}

// done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still tries ROLLBACK.
void Store::Transaction::Commit() {
    store_.Exec("COMMIT");
    done_ = true;
}

// A missing key and a key stored with an empty value both give an empty string.
std::string Store::Meta(const std::string& key) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT value FROM meta WHERE key = ?");
    s.Bind(key);
    return s.Step() ? s.Text(0) : std::string{};
}

void Store::SetMeta(const std::string& key, const std::string& value) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)").Bind(key, value).Run();
}

// Returns nullopt when the login, or an explicit id, is already used. The nested lookups lock
// mutex_ again on the same thread while it is held here.
std::optional<Account> Store::CreateAccount(Account account) {
    const std::lock_guard lock(mutex_);
    if (AccountByLogin(account.login)) {
        return std::nullopt;
    }
    // A negative id asks for the next free one: with no accounts COALESCE gives 10000, so the
    // first id is 10001; with ids 10001 and 10007 the next is 10008.
    if (account.id < 0) {
        Statement s(*this, "SELECT COALESCE(MAX(id), 10000) + 1 FROM accounts");
        s.Step();
        account.id = s.Int32(0);
    } else if (AccountById(account.id)) {
        return std::nullopt;
    }
    if (account.uuid.empty()) {
        // Splits the random hex string into groups of 8, 4, 4 and 4 characters plus the rest,
        // joined by dashes.
        const auto hex = RandomHex(16);
        account.uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                       hex.substr(16, 4) + "-" + hex.substr(20);
    }
    // created is always set here; any value the caller passed is overwritten.
    account.created = NowSeconds();
    Statement(*this,
              "INSERT INTO accounts(id, login, password, name, server, uuid, quota, created) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(account.id, account.login, account.password, account.name, account.server,
              account.uuid, account.quota, account.created)
        .Run();
    return account;
}

std::optional<Account> Store::AccountById(int id) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kAccountColumns) + "WHERE id = ?").c_str());
    s.Bind(id);
    return s.Step() ? std::optional<Account>(ReadAccount(s)) : std::nullopt;
}

std::optional<Account> Store::AccountByLogin(const std::string& login) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kAccountColumns) + "WHERE login = ?").c_str());
    s.Bind(login);
    return s.Step() ? std::optional<Account>(ReadAccount(s)) : std::nullopt;
}

std::vector<Account> Store::Accounts() {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kAccountColumns) + "ORDER BY id").c_str());
    std::vector<Account> out;
    while (s.Step()) {
        out.push_back(ReadAccount(s));
    }
    return out;
}

// sqlite3_changes counts rows changed by this UPDATE, so false means no account has that id.
bool Store::SetQuota(int userId, std::int64_t quota) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "UPDATE accounts SET quota = ? WHERE id = ?").Bind(quota, userId).Run();
    return sqlite3_changes(db_.get()) > 0;
}

// All three writes share one transaction, so a failure leaves the old device row and token
// untouched. Returns the new token.
std::string Store::BindDevice(int userId, const std::string& uuid, const std::string& equipName,
                              const std::string& clientType, const std::string& clientVersion) {
    Transaction tx(*this);
    const auto now = NowSeconds();
    Statement(*this,
              "INSERT OR REPLACE INTO devices(user_id, uuid, equip_name, client_type, "
              "client_version, bound) VALUES(?, ?, ?, ?, ?, ?)")
        .Bind(userId, uuid, equipName, clientType, clientVersion, now)
        .Run();
    // One live token per user and device: binding again replaces it.
    Statement(*this, "UPDATE tokens SET revoked = 1 WHERE user_id = ? AND uuid = ?")
        .Bind(userId, uuid)
        .Run();
    // Token rows start with revoked = 0 through the column default.
    auto token = RandomHex(16);
    Statement(*this, "INSERT INTO tokens(token, user_id, uuid, issued) VALUES(?, ?, ?, ?)")
        .Bind(token, userId, uuid, now)
        .Run();
    tx.Commit();
    return token;
}

// An empty token is never valid. The && skips Step, so no query runs for it.
bool Store::TokenValid(int userId, const std::string& token) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT 1 FROM tokens WHERE token = ? AND user_id = ? AND revoked = 0");
    s.Bind(token, userId);
    return !token.empty() && s.Step();
}

// The revoked = 0 condition makes a second revoke of the same token change no rows and return
// false.
bool Store::RevokeToken(int userId, const std::string& token) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "UPDATE tokens SET revoked = 1 WHERE token = ? AND user_id = ? AND revoked = 0")
        .Bind(token, userId)
        .Run();
    return sqlite3_changes(db_.get()) > 0;
}

bool Store::HasLiveToken(int userId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT 1 FROM tokens WHERE user_id = ? AND revoked = 0 LIMIT 1");
    s.Bind(userId);
    return s.Step();
}

// Keeps only the latest time per user; each call replaces the earlier row.
void Store::NotePageSignIn(int userId, std::int64_t at) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "INSERT OR REPLACE INTO page_signins(user_id, at) VALUES(?, ?)")
        .Bind(userId, at)
        .Run();
}

std::optional<std::int64_t> Store::LastPageSignIn(int userId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT at FROM page_signins WHERE user_id = ?");
    s.Bind(userId);
    if (!s.Step()) {
        return std::nullopt;
    }
    return s.Int(0);
}

// Entries read "equip_name (uuid)", oldest binding first; rebinding a device moves it to the end
// because bound is reset.
std::vector<std::string> Store::Devices(int userId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT uuid, equip_name FROM devices WHERE user_id = ? ORDER BY bound");
    s.Bind(userId);
    std::vector<std::string> out;
    while (s.Step()) {
        out.push_back(s.Text(1) + " (" + s.Text(0) + ")");
    }
    return out;
}

// Finds or creates a customer by name. A different password overwrites the stored one but keeps
// the existing id and token; only a new customer gets a fresh random token.
Customer Store::EnsureCustomer(const std::string& name, const std::string& password) {
    const std::lock_guard lock(mutex_);
    if (auto existing = CustomerByName(name)) {
        if (existing->password != password) {
            Statement(*this, "UPDATE customers SET password = ? WHERE id = ?")
                .Bind(password, existing->id)
                .Run();
            existing->password = password;
        }
        return *existing;
    }
    Customer c;
    c.name = name;
    c.password = password;
    c.token = RandomHex(16);
    Statement(*this, "INSERT INTO customers(name, password, token) VALUES(?, ?, ?)")
        .Bind(c.name, c.password, c.token)
        .Run();
    // last_insert_rowid reads the connection-wide last insert; holding mutex_ keeps any other
    // insert from running between the INSERT and this read.
    c.id = static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
    return c;
}

std::optional<Customer> Store::CustomerByName(const std::string& name) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT id, name, password, token FROM customers WHERE name = ?");
    s.Bind(name);
    return s.Step() ? std::optional<Customer>(ReadCustomer(s)) : std::nullopt;
}

std::optional<Customer> Store::CustomerById(int id) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT id, name, password, token FROM customers WHERE id = ?");
    s.Bind(id);
    return s.Step() ? std::optional<Customer>(ReadCustomer(s)) : std::nullopt;
}

// Replaces the token with no check that the id exists; an unknown id updates nothing and the token
// is still returned.
std::string Store::RenewCustomerToken(int id) {
    const std::lock_guard lock(mutex_);
    auto token = RandomHex(16);
    Statement(*this, "UPDATE customers SET token = ? WHERE id = ?").Bind(token, id).Run();
    return token;
}

// Matching on user_id as well as id means a folder id owned by another user gives nullopt.
std::optional<Folder> Store::FolderById(int userId, int id) {
    const std::lock_guard lock(mutex_);
    Statement s(*this,
                "SELECT id, user_id, parent_id, name, descp, modified FROM folders "
                "WHERE id = ? AND user_id = ?");
    s.Bind(id, userId);
    return s.Step() ? std::optional<Folder>(ReadFolder(s)) : std::nullopt;
}

// Lists one level only, sorted by name with id breaking ties.
std::vector<Folder> Store::Folders(int userId, int parentId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this,
                "SELECT id, user_id, parent_id, name, descp, modified FROM folders "
                "WHERE user_id = ? AND parent_id = ? ORDER BY name, id");
    s.Bind(userId, parentId);
    std::vector<Folder> out;
    while (s.Step()) {
        out.push_back(ReadFolder(s));
    }
    return out;
}

int Store::CreateFolder(const Folder& folder) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "INSERT INTO folders(user_id, parent_id, name, descp, modified) "
              "VALUES(?, ?, ?, ?, ?)")
        .Bind(folder.userId, folder.parentId, folder.name, folder.descp, folder.modified)
        .Run();
    // Returns the AUTOINCREMENT id of the new folder.
    return static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
}

// Neither this method nor DeleteFolder filters by user_id or checks children; that is left to the
// caller.
void Store::MoveFolder(int id, int parentId) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "UPDATE folders SET parent_id = ?, modified = ? WHERE id = ?")
        .Bind(parentId, NowSeconds(), id)
        .Run();
}

void Store::DeleteFolder(int id) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "DELETE FROM folders WHERE id = ?").Bind(id).Run();
}

// Looks at subfolders first and only prepares the files query when none exists. Both queries match
// parent_id alone, with no user_id.
bool Store::FolderHasChildren(int id) {
    const std::lock_guard lock(mutex_);
    Statement a(*this, "SELECT 1 FROM folders WHERE parent_id = ? LIMIT 1");
    a.Bind(id);
    if (a.Step()) {
        return true;
    }
    Statement b(*this, "SELECT 1 FROM files WHERE parent_id = ? LIMIT 1");
    b.Bind(id);
    return b.Step();
}

// exceptFolder and exceptFile leave out the item being renamed or moved, so keeping its own name
// does not count as a clash. Folders and files share one namespace per parent.
bool Store::NameTaken(int userId, int parentId, const std::string& name, int exceptFolder,
                      int exceptFile) {
    const std::lock_guard lock(mutex_);
    Statement a(*this,
                "SELECT 1 FROM folders WHERE user_id = ? AND parent_id = ? AND name = ? "
                "AND id <> ? LIMIT 1");
    a.Bind(userId, parentId, name, exceptFolder);
    if (a.Step()) {
        return true;
    }
    Statement b(*this,
                "SELECT 1 FROM files WHERE user_id = ? AND parent_id = ? AND name = ? "
                "AND id <> ? LIMIT 1");
    b.Bind(userId, parentId, name, exceptFile);
    return b.Step();
}

std::optional<FileRecord> Store::FileById(int userId, int id) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kFileColumns) + "WHERE id = ? AND user_id = ?").c_str());
    s.Bind(id, userId);
    return s.Step() ? std::optional<FileRecord>(ReadFile(s)) : std::nullopt;
}

// Binds limit before offset to match the placeholder order. With offset 20 and limit 10 the result
// is the 21st to 30th files in name order.
std::vector<FileRecord> Store::Files(int userId, int parentId, int offset, int limit) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kFileColumns) +
                        "WHERE user_id = ? AND parent_id = ? ORDER BY name, id LIMIT ? OFFSET ?")
                           .c_str());
    s.Bind(userId, parentId, limit, offset);
    std::vector<FileRecord> out;
    while (s.Step()) {
        out.push_back(ReadFile(s));
    }
    return out;
}

// COUNT(*) always returns one row, so the single Step never comes back empty.
int Store::CountFiles(int userId, int parentId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT COUNT(*) FROM files WHERE user_id = ? AND parent_id = ?");
    s.Bind(userId, parentId);
    s.Step();
    return s.Int32(0);
}

int Store::CreateFile(const FileRecord& file) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "INSERT INTO files(user_id, parent_id, name, descp, refid, size, md5, mcounter, "
              "attribute, modified) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(file.userId, file.parentId, file.name, file.descp, file.refid, file.size, file.md5,
              file.mcounter, file.attribute, file.modified)
        .Run();
    // Returns the new file's AUTOINCREMENT id.
    return static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
}

// Rewrites every column except user_id, matching the row by id alone.
void Store::UpdateFile(const FileRecord& file) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "UPDATE files SET parent_id = ?, name = ?, descp = ?, refid = ?, size = ?, md5 = ?, "
              "mcounter = ?, attribute = ?, modified = ? WHERE id = ?")
        .Bind(file.parentId, file.name, file.descp, file.refid, file.size, file.md5, file.mcounter,
              file.attribute, file.modified, file.id)
        .Run();
}

void Store::DeleteFile(int id) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "DELETE FROM files WHERE id = ?").Bind(id).Run();
}

// Sums files.size, not contents, so two files pointing at the same content both count; COALESCE
// turns an empty sum into 0.
std::int64_t Store::UsedBytes(int userId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT COALESCE(SUM(size), 0) FROM files WHERE user_id = ?");
    s.Bind(userId);
    s.Step();
    return s.Int(0);
}

int Store::FileCount(int userId) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT COUNT(*) FROM files WHERE user_id = ?");
    s.Bind(userId);
    s.Step();
    return s.Int32(0);
}

int Store::AddContent(const Content& content) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "INSERT INTO contents(sha256, md5, size, owner_uid, file_name, replaces, created) "
              "VALUES(?, ?, ?, ?, ?, ?, ?)")
        .Bind(content.sha256, content.md5, content.size, content.ownerUid, content.fileName,
              content.replaces, content.created)
        .Run();
    // Returns the new content id, which files and shares then store as refid.
    return static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
}

std::optional<Content> Store::ContentById(int id) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, (std::string(kContentColumns) + "WHERE id = ?").c_str());
    s.Bind(id);
    return s.Step() ? std::optional<Content>(ReadContent(s)) : std::nullopt;
}

// When several contents rows replace refid, the one with the highest id, the newest, wins.
std::optional<Content> Store::Replacement(int refid) {
    const std::lock_guard lock(mutex_);
    Statement s(
        *this,
        (std::string(kContentColumns) + "WHERE replaces = ? ORDER BY id DESC LIMIT 1").c_str());
    s.Bind(refid);
    return s.Step() ? std::optional<Content>(ReadContent(s)) : std::nullopt;
}

// Takes no lock itself; both callers hold mutex_ for the whole call. Hashes are read before each
// delete because the row is gone afterwards.
std::vector<std::string> Store::DropContents(const std::vector<int>& ids) {
    std::vector<std::string> shas;
    for (const int id : ids) {
        Statement s(*this, "SELECT sha256 FROM contents WHERE id = ?");
        s.Bind(id);
        if (s.Step()) {
            shas.push_back(s.Text(0));
        }
        Statement(*this, "DELETE FROM contents WHERE id = ?").Bind(id).Run();
    }
    std::vector<std::string> orphans;
    // A hash is returned only when no contents row still carries it, and at most once even when
    // several dropped rows shared it.
    for (const auto& sha : shas) {
        Statement s(*this, "SELECT 1 FROM contents WHERE sha256 = ? LIMIT 1");
        s.Bind(sha);
        if (!s.Step() && std::find(orphans.begin(), orphans.end(), sha) == orphans.end()) {
            orphans.push_back(sha);
        }
    }
    return orphans;
}

// Picks the content refid and every row that replaces it, but only those that no file and no share
// still references.
std::vector<std::string> Store::ReleaseContent(int refid) {
    const std::lock_guard lock(mutex_);
    Statement s(*this,
                "SELECT id FROM contents WHERE (id = ? OR replaces = ?) "
                "AND id NOT IN (SELECT refid FROM files) AND id NOT IN (SELECT refid FROM shares)");
    s.Bind(refid, refid);
    std::vector<int> ids;
    while (s.Step()) {
        ids.push_back(s.Int32(0));
    }
    return DropContents(ids);
}

// Drops any contents row older than createdBefore that no file or share references, with the same
// orphan-hash result as ReleaseContent.
std::vector<std::string> Store::SweepContents(std::int64_t createdBefore) {
    const std::lock_guard lock(mutex_);
    // Uploads whose record request never came, and replacements nobody applied.
    Statement s(*this,
                "SELECT id FROM contents WHERE created < ? "
                "AND id NOT IN (SELECT refid FROM files) AND id NOT IN (SELECT refid FROM shares)");
    s.Bind(createdBefore);
    std::vector<int> ids;
    while (s.Step()) {
        ids.push_back(s.Int32(0));
    }
    return DropContents(ids);
}

bool Store::ContentStored(const std::string& sha256) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT 1 FROM contents WHERE sha256 = ? LIMIT 1");
    s.Bind(sha256);
    return s.Step();
}

void Store::AddShare(const Share& share) {
    const std::lock_guard lock(mutex_);
    Statement(*this,
              "INSERT INTO shares(key, refid, name, descp, created, due) VALUES(?, ?, ?, ?, ?, ?)")
        .Bind(share.key, share.refid, share.name, share.descp, share.created, share.due)
        .Run();
}

// due is returned as stored; this method does not check it against the current time.
std::optional<Share> Store::ShareByKey(const std::string& key) {
    const std::lock_guard lock(mutex_);
    Statement s(*this, "SELECT key, refid, name, descp, created, due FROM shares WHERE key = ?");
    s.Bind(key);
    if (!s.Step()) {
        return std::nullopt;
    }
    Share share;
    share.key = s.Text(0);
    share.refid = s.Int32(1);
    share.name = s.Text(2);
    share.descp = s.Text(3);
    share.created = s.Int(4);
    share.due = s.Int(5);
    return share;
}

std::optional<Offer> Store::GetOffer() {
    const std::lock_guard lock(mutex_);
    Statement s(*this,
                "SELECT latest_version, package_file, upgrade_url, message, beta, forced "
                "FROM offer WHERE id = 1");
    if (!s.Step()) {
        return std::nullopt;
    }
    Offer o;
    o.latestVersion = s.Text(0);
    o.packageFile = s.Text(1);
    o.upgradeUrl = s.Text(2);
    o.message = s.Text(3);
    o.beta = s.Int32(4);
    o.forced = s.Int32(5);
    return o;
}

// Deletes before inserting, so nullopt clears the offer and the fixed id 1 never clashes with an
// old row.
void Store::SetOffer(const std::optional<Offer>& offer) {
    const std::lock_guard lock(mutex_);
    Statement(*this, "DELETE FROM offer").Run();
    if (offer) {
        Statement(*this,
                  "INSERT INTO offer(id, latest_version, package_file, upgrade_url, message, "
                  "beta, forced) VALUES(1, ?, ?, ?, ?, ?, ?)")
            .Bind(offer->latestVersion, offer->packageFile, offer->upgradeUrl, offer->message,
                  offer->beta, offer->forced)
            .Run();
    }
}

}  // namespace tolva::cloud
