// CFileFind on the platform's directory search: a file and its length, and
// the path length the program's buffers hold.
#include "framework/afxwin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test works in its own directory under the temp directory, named with the process id and
// cleared both before and after the test.
class FileFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("corvane-find-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates the parent directories, then writes exactly bytes copies of 'x', so the file's
    // length is known.
    static void Write(const fs::path& path, size_t bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << std::string(bytes, 'x');
    }

    // A file whose full path is exactly length characters long.
    fs::path PathOfLength(size_t length) const {
        // Adds directories of 59 'd's plus a slash while more than 61 characters remain, and the
        // name fills the rest; a 20-character root and a length of 100 give one directory (80),
        // then a 19-character name: 80 + 1 + 19 = 100.
        std::string path = root.string();
        while (path.size() + 1 + 60 < length) {
            path += '/';
            path.append(59, 'd');
        }
        const size_t nameLength = length - path.size() - 1;
        path += '/';
        path.append(nameLength, 'f');
        return path;
    }

    fs::path root;
};

TEST_F(FileFindTest, FindsAFileAndGivesItsLength) {
    const fs::path file = root / "Drive.bin";
    Write(file, 123457);
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(file.c_str()));
    EXPECT_FALSE(finder.FindNextFile());  // the one match is the last
    EXPECT_EQ(finder.GetLength(), 123457u);

    CFileFind missing;
    // A name that matches no file makes FindFile fail.
    EXPECT_FALSE(missing.FindFile((root / "none.bin").c_str()));
}

TEST_F(FileFindTest, RefusesNamesOfMaxPathOrMore) {
    struct Case {
        size_t length;
        bool found;
    };
    // MAX_PATH - 1 characters is accepted, while MAX_PATH and longer are refused even though the
    // file exists on disk.
    for (const Case c : {Case{MAX_PATH - 1, true}, Case{MAX_PATH, false}, Case{MAX_PATH + 40, false}}) {
        const fs::path file = PathOfLength(c.length);
        ASSERT_EQ(file.string().size(), c.length);
        Write(file, 10);
        ASSERT_TRUE(fs::exists(file));
        CFileFind finder;
        EXPECT_EQ(finder.FindFile(file.c_str()) != FALSE, c.found) << c.length;
        if (c.found) {
            // FindNextFile moves onto the match before GetLength reads its size.
            finder.FindNextFile();
            EXPECT_EQ(finder.GetLength(), 10u);
        }
    }
}

}  // namespace
