/*
 * Fills an empty store with the demo data set in one store transaction: two accounts, a folder
 * tree, drawings, pictures, text files and optionally one large file. Seeder wraps the two steps
 * each file needs. The bytes go into the content store first, which reports their hashes, and then
 * a content record and a file record pointing at it are added to the store. Any failure throws,
 * and Seed turns it into false with a message. The 'seeded' meta flag is set just before the
 * commit, and Seed returns at once when it reads '1'.
 */
#include "seed.h"

#include <stdexcept>
#include <vector>

#include "png.h"

namespace tolva::cloud {

namespace {

// Deterministic filler bytes, so the demo contents are the same on every machine.
std::string Filler(std::size_t size, std::uint64_t seed) {
    // Xorshift steps with shifts 13, 7 and 17 on a 64-bit state, and the low byte of each state
    // becomes one output byte. Seed 0 starts from state 1, so the state is not all zeros and the
    // output does not stay zero.
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& c : out) {
        x ^= x << 13U;
        x ^= x >> 7U;
        x ^= x << 17U;
        c = static_cast<char>(x & 0xFFU);
    }
    return out;
}

// The version text followed by `size` filler bytes, so the result is version.size() bytes longer
// than size.
std::string Drawing(const std::string& version, std::size_t size, std::uint64_t seed) {
    return version + Filler(size, seed);
}

// A fixed minimal DXF text with a header section, two LINE entities and one TEXT entity whose
// string is title.
std::string Dxf(const std::string& title) {
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1027\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
           "0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n100.0\n21\n0.0\n0\nLINE\n8\n0\n10\n100.0\n20\n"
           "0.0\n11\n100.0\n21\n60.0\n0\nTEXT\n8\n0\n10\n10.0\n20\n10.0\n40\n5.0\n1\n" +
           title + "\n0\nENDSEC\n0\nEOF\n";
}

class Seeder {
public:
    explicit Seeder(Context& ctx) : ctx_(ctx) {}

    // Returns the new folder's id from the store, for use as the parent of later entries; Seed
    // passes 0 as the parent for first-level entries.
    int Folder(int uid, int parent, const std::string& name, const std::string& descp = {}) {
        tolva::cloud::Folder f;
        f.userId = uid;
        f.parentId = parent;
        f.name = name;
        f.descp = descp;
        f.modified = NowSeconds();
        return ctx_.store.CreateFolder(f);
    }

    void File(int uid, int parent, const std::string& name, const std::string& bytes,
              const std::string& descp = {}) {
        std::string md5;
        std::string sha;
        std::string error;
        // Put reports the bytes' md5 and sha through its out-parameters; if it fails, seeding is
        // aborted with its message.
        if (!ctx_.contents.Put(bytes, md5, sha, &error)) {
            throw std::runtime_error(error);
        }
        Record(uid, parent, name, descp, md5, sha, static_cast<std::int64_t>(bytes.size()));
    }

    // A large file written block by block.
    void LargeFile(int uid, int parent, const std::string& name, std::int64_t size) {
        std::string error;
        auto writer = ctx_.contents.NewWriter(&error);
        if (!writer) {
            throw std::runtime_error(error);
        }
        const std::string head = "AC1027";
        writer->Write(head.data(), head.size());
        std::int64_t written = static_cast<std::int64_t>(head.size());
        std::uint64_t block = 1;
        while (written < size) {
            const auto n = std::min<std::int64_t>(size - written, std::int64_t{1024} * 1024);
            const auto bytes = Filler(static_cast<std::size_t>(n), 1000 + block++);
            if (!writer->Write(bytes.data(), bytes.size())) {
                throw std::runtime_error("cannot write the large demo file");
            }
            written += n;
        }
        // Finish must succeed before Commit, and the writer's Md5 and Sha256 are read only after
        // both.
        if (!writer->Finish() || !ctx_.contents.Commit(*writer, &error)) {
            throw std::runtime_error("cannot store the large demo file " + error);
        }
        Record(uid, parent, name, "用于观察进度", writer->Md5(), writer->Sha256(), written);
    }

private:
    // The content record is added first because its id, refid, is what the file record points at;
    // the file starts with mcounter 1 and uses the content's creation time as its modification
    // time.
    void Record(int uid, int parent, const std::string& name, const std::string& descp,
                const std::string& md5, const std::string& sha, std::int64_t size) {
        Content content;
        content.sha256 = sha;
        content.md5 = md5;
        content.size = size;
        content.ownerUid = uid;
        content.fileName = name;
        content.created = NowSeconds();
        FileRecord file;
        file.userId = uid;
        file.parentId = parent;
        file.name = name;
        file.descp = descp;
        file.refid = ctx_.store.AddContent(content);
        file.size = size;
        file.md5 = md5;
        file.mcounter = 1;
        file.modified = content.created;
        ctx_.store.CreateFile(file);
    }

    Context& ctx_;
};

Account DemoAccount(int id, const std::string& login, const std::string& name,
                    const std::string& server, std::int64_t quota) {
    Account a;
    a.id = id;
    a.login = login;
    a.password = "demo123";
    a.name = name;
    a.server = server;
    a.quota = quota;
    return a;
}

}  // namespace

bool Seed(Context& ctx, std::string* error) {
    if (ctx.store.Meta("seeded") == "1") {
        return true;
    }
    try {
        Store::Transaction tx(ctx.store);
        const auto quota = ctx.options.defaultQuota;
        // Both accounts have fixed ids, so if either one exists already the run fails rather than
        // adding a second data set.
        if (!ctx.store.CreateAccount(DemoAccount(kDemoUserCn, "demo", "演示用户", "CN", quota)) ||
            !ctx.store.CreateAccount(DemoAccount(kDemoUserUs, "demo-us", "Demo US", "US", quota))) {
            throw std::runtime_error("the demo accounts exist already");
        }
        Seeder s(ctx);
        const int cn = kDemoUserCn;
        const int drawings = s.Folder(cn, 0, "图纸", "项目图纸");
        const int project = s.Folder(cn, drawings, "2024 项目 A&B");
        const int elevations = s.Folder(cn, project, "立面");
        const int pictures = s.Folder(cn, 0, "Pictures");
        const int documents = s.Folder(cn, 0, "Documents");
        const int large = s.Folder(cn, 0, "Large");
        s.Folder(cn, 0, "空文件夹");
        s.File(cn, drawings, "floor-plan.dwg", Drawing("AC1027", std::size_t{24} * 1024, 1),
               "一层平面");
        s.File(cn, project, "首层平面图.dwg", Drawing("AC1024", std::size_t{40} * 1024, 2));
        s.File(cn, project, "site plan.dxf", Dxf("SITE PLAN"));
        s.File(cn, elevations, "elevation=east+west.dwg",
               Drawing("AC1027", std::size_t{16} * 1024, 3), "east & west");
        s.File(cn, pictures, "facade.png", EncodePng(MakeDemoPicture(640, 480, 1)));
        s.File(cn, pictures, "sketch.bmp", EncodeBmp(MakeDemoPicture(200, 150, 2)));
        s.File(cn, documents, "readme.txt",
               "Demo data of the Tolva cloud stand-in.\nSign in as demo / demo123.\n");
        s.File(cn, documents, "项目说明.txt", "项目说明：这是演示数据。\n");
        s.File(cn, 0, "welcome.txt", "Welcome to Tolva 云建筑.\n");
        // The large file is optional: a seedLargeBytes of 0 or less leaves the 'Large' folder
        // empty.
        if (ctx.options.seedLargeBytes > 0) {
            s.LargeFile(cn, large, "large-model.dwg", ctx.options.seedLargeBytes);
        }

        const int us = kDemoUserUs;
        const int usDrawings = s.Folder(us, 0, "Drawings");
        const int photos = s.Folder(us, 0, "Photos");
        s.File(us, usDrawings, "office.dwg", Drawing("AC1027", std::size_t{20} * 1024, 4));
        s.File(us, usDrawings, "plan.dxf", Dxf("PLAN"));
        s.File(us, photos, "site.png", EncodePng(MakeDemoPicture(320, 240, 3)));
        s.File(us, 0, "notes.txt", "Notes of the US demo account.\n");
        // Written inside the same transaction, just before the commit.
        ctx.store.SetMeta("seeded", "1");
        tx.Commit();
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = std::string("seeding failed: ") + e.what();
        }
        return false;
    }
    return true;
}

}  // namespace tolva::cloud
