/*
 * Runs the code that saves package bytes to a path against a real temporary directory, with system
 * calls made to fail on demand. The tests call save_bytes_to_path or its helpers, then compare the
 * error, the destination's bytes and, in most cases, the sorted directory listing, where a
 * forgotten temporary file would show as an extra name. FailingFileSystem stands between the
 * saving code and the POSIX calls, and saves that need no failure use the default file system.
 * Temporary names draw on a counter that outlives a single save, so expectations about it start
 * from its current value.
 */
#include "brindlex/xlsx/write/save_dispatch.h"

#include "write_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindlex::xlsx {
namespace {

namespace fs = std::filesystem;

// None lets all calls through. WriteNothing is a write that returns 0 rather than an error, and
// Link and LinkUnsupported differ only in the errno they leave, EIO against EPERM.
enum class Step { None, Create, Write, WriteNothing, FileSync, Close, Rename, Link, LinkUnsupported, OpenDirectory, DirectorySync };

// The real calls, except that one chosen step fails.
class FailingFileSystem final : public FileSystem {
public:
    explicit FailingFileSystem(Step failing) : m_failing(failing) {}
    int status(const char* path) override { return posix_file_system().status(path); }
    int create_exclusive(const char* path) override
    {
        if (m_failing == Step::Create)
            return fail(EACCES);
        return posix_file_system().create_exclusive(path);
    }
    // With at most 3 bytes a call, the 11 bytes of "new package" need at least four writes: 3, 3,
    // 3 and 2.
    long write(int file, const char* bytes, std::size_t length) override
    {
        if (m_failing == Step::Write)
            return fail(ENOSPC);
        // A result of 0 makes no progress and sets no errno. A caller that only looks for negative
        // results would loop here forever.
        if (m_failing == Step::WriteNothing)
            return 0;
        // Partial writes must be continued.
        return posix_file_system().write(file, bytes, length > 3 ? 3 : length);
    }
    int full_sync(int file) override
    {
        // Files and directories are synced through the same call, so the descriptor remembered by
        // open_directory tells FileSync from DirectorySync. Until a directory is opened the
        // remembered value is -1, which matches no open file.
        bool directory = m_directory_open == file;
        if ((m_failing == Step::FileSync && !directory) || (m_failing == Step::DirectorySync && directory))
            return fail(EIO);
        return posix_file_system().full_sync(file);
    }
    int close(int file) override
    {
        // The descriptor is really closed even when the step fails, so the test process leaks
        // none. The failure is set afterwards, so the real call can't overwrite its errno.
        int result = posix_file_system().close(file);
        if (m_failing == Step::Close && m_directory_open != file)
            return fail(EIO);
        return result;
    }
    int rename(const char* from, const char* to) override
    {
        if (m_failing == Step::Rename)
            return fail(EXDEV);
        return posix_file_system().rename(from, to);
    }
    int link(const char* existing, const char* new_name) override
    {
        if (m_failing == Step::Link)
            return fail(EIO);
        // EPERM is what Linux reports for a file system without hard links.
        if (m_failing == Step::LinkUnsupported)
            return fail(EPERM);
        return posix_file_system().link(existing, new_name);
    }
    int unlink(const char* path) override { return posix_file_system().unlink(path); }
    int open_directory(const char* path) override
    {
        if (m_failing == Step::OpenDirectory)
            return fail(EACCES);
        // A real failure stores -1 here, which again matches no descriptor.
        m_directory_open = posix_file_system().open_directory(path);
        return m_directory_open;
    }
    // A fixed id makes the temporary names predictable, so a test can create them in advance.
    long process_id() override { return 4242; }
    int list_directory(const char* path, std::vector<std::string>& names) override
    {
        return posix_file_system().list_directory(path, names);
    }
    // The made-up process id is this process's: it runs.
    bool process_running(long process_id) override
    {
        // Without the first condition, files named with 4242 could count as leftovers of an ended
        // process and be removed before the save.
        return process_id == 4242 || posix_file_system().process_running(process_id);
    }

private:
    static int fail(int error_number)
    {
        // Callers read the reason from errno after a result of -1, as with the real calls.
        errno = error_number;
        return -1;
    }
    Step m_failing;
    // This isn't reset when the directory is closed, and the system reuses descriptor numbers. Use
    // a new object for each save, as the tests do, or a later file could be taken for the
    // directory.
    int m_directory_open = -1;
};

class SaveDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directories.
        m_directory = fs::temp_directory_path() / ("brindlex-save-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a directory of the same name, and its files would
        // spoil the listings.
        fs::remove_all(m_directory);
        fs::create_directories(m_directory);
    }
    void TearDown() override { fs::remove_all(m_directory); }

    std::string path(std::string_view name) const { return (m_directory / name).string(); }
    // A missing file gives an empty string, the same as an empty file, so check entries() or
    // fs::exists where the difference matters.
    std::string contents(std::string_view name) const
    {
        std::ifstream file(m_directory / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_directory))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to compare with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    void write_file(std::string_view name, std::string_view text) const
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file when the function returns. An existing file is truncated first.
        std::ofstream(m_directory / name, std::ios::binary) << text;
    }

    fs::path m_directory;
};

TEST_F(SaveDispatchTest, ExtensionMustFitThePackageKind)
{
    // The detail names the path and the extension the package needs.
    const std::string mismatch = "output extension or package kind is incompatible with preserved content: destination "
                                 "extension does not match the document package kind: ";
    // Only the last extension counts, so book.xlsx.bak is refused, and a bare .xlsx is a name
    // without an extension. The macro extension is refused for a plain workbook just as .csv is.
    for (std::string_view name : {"book.xlsx.bak", "book", ".xlsx", "book.", "book.xlsm", "book.csv"})
        EXPECT_WRITE_ERROR(save_bytes_to_path("PK", PackageKind::Xlsx, path(name), ReplaceExisting::No),
                           "xlsx.write.output_kind_mismatch",
                           mismatch + path(name) + ": this workbook needs the extension .xlsx");
    EXPECT_WRITE_ERROR(save_bytes_to_path("PK", PackageKind::Xlsm, path("book.xlsx"), ReplaceExisting::No),
                       "xlsx.write.output_kind_mismatch",
                       mismatch + path("book.xlsx") + ": a macro-enabled workbook needs the extension .xlsm");
    // The extension is compared without regard to case, and the file keeps the spelling the caller
    // gave.
    ASSERT_TRUE(save_bytes_to_path("bytes", PackageKind::Xlsx, path("Book.XLSX"), ReplaceExisting::No).has_value());
    ASSERT_TRUE(save_bytes_to_path("macro", PackageKind::Xlsm, path("m.xlsm"), ReplaceExisting::No).has_value());
    EXPECT_EQ(contents("Book.XLSX"), "bytes");
    // The two good saves are the only entries, so the refused ones created nothing.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Book.XLSX", "m.xlsm"}));
}

TEST_F(SaveDispatchTest, ExistingDestinationIsKeptUnlessReplacing)
{
    write_file("out.xlsx", "old");
    EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, path("out.xlsx"), ReplaceExisting::No),
                       "xlsx.write.destination_exists",
                       "destination already exists: " + path("out.xlsx") + " exists; replace_existing=True replaces it");
    EXPECT_EQ(contents("out.xlsx"), "old");
    ASSERT_TRUE(save_bytes_to_path("new", PackageKind::Xlsx, path("out.xlsx"), ReplaceExisting::Yes).has_value());
    EXPECT_EQ(contents("out.xlsx"), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.xlsx"}));

    // A check that follows links would find nothing at dangling.xlsx. The link itself must count
    // as an existing destination, and the save must not create the file it points to.
    fs::create_symlink(m_directory / "missing.xlsx", m_directory / "dangling.xlsx");
    EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, path("dangling.xlsx"), ReplaceExisting::No),
                       "xlsx.write.destination_exists",
                       "destination already exists: " + path("dangling.xlsx") + " exists; replace_existing=True replaces it");
    EXPECT_FALSE(fs::exists(m_directory / "missing.xlsx"));
}

// What is no regular file is refused before anything is written, also when
// replacing: a rename would put the package in the place of a FIFO or a
// device, and would fail on a directory only at the end.
TEST_F(SaveDispatchTest, DestinationThatIsNoRegularFileIsRefused)
{
    fs::create_directory(m_directory / "folder.xlsx");
    ASSERT_EQ(::mkfifo(path("pipe.xlsx").c_str(), 0600), 0);
    // The link gets the same refusal as the folder it points to, so here the target's kind
    // decides.
    fs::create_symlink(m_directory / "folder.xlsx", m_directory / "link.xlsx");
    // With No the expected error is still about the kind of file, not destination_exists, so the
    // kind has to be judged before existence is.
    for (ReplaceExisting replace : {ReplaceExisting::No, ReplaceExisting::Yes}) {
        for (std::string_view name : {"folder.xlsx", "link.xlsx"})
            EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, path(name), replace),
                               "xlsx.write.atomic_replace_failed",
                               "atomic destination replacement failed: " + path(name) + ": is a directory");
        EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, path("pipe.xlsx"), replace), "xlsx.write.io",
                           "failed to write XLSX output: " + path("pipe.xlsx") + ": not a regular file");
    }
    EXPECT_TRUE(fs::is_directory(m_directory / "folder.xlsx"));
    EXPECT_TRUE(fs::is_fifo(m_directory / "pipe.xlsx"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder.xlsx", "link.xlsx", "pipe.xlsx"}));
}

// A directory is refused as one before its name is judged as a file name.
TEST_F(SaveDispatchTest, DirectoryIsRefusedBeforeTheExtension)
{
    // Neither name would pass the extension check for Xlsx: reports has none and book.xlsm has the
    // wrong one. Checking the extension first would report output_kind_mismatch instead.
    fs::create_directory(m_directory / "reports");
    fs::create_directory(m_directory / "book.xlsm");
    for (std::string_view name : {"reports", "book.xlsm"})
        EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, path(name), ReplaceExisting::No),
                           "xlsx.write.atomic_replace_failed",
                           "atomic destination replacement failed: " + path(name) + ": is a directory");
    EXPECT_WRITE_ERROR(save_bytes_to_path("new", PackageKind::Xlsx, m_directory.string(), ReplaceExisting::Yes),
                       "xlsx.write.atomic_replace_failed",
                       "atomic destination replacement failed: " + m_directory.string() + ": is a directory");
}

TEST_F(SaveDispatchTest, FailureAtEachStepLeavesTheDestinationAndNoTemporaryFile)
{
    struct Case {
        Step step;
        ReplaceExisting replace;
        std::string_view code;
        // True for the steps after the rename. By then the new package is in place, and the save
        // still reports an error because syncing the directory did not succeed.
        bool destination_replaced;
    };
    // All rows replace an existing file, since with No the save would stop at destination_exists
    // before reaching the step. The link steps are tested separately because a failing link
    // doesn't fail the save.
    const Case cases[] = {
        {Step::Create, ReplaceExisting::Yes, "xlsx.write.io", false},
        {Step::Write, ReplaceExisting::Yes, "xlsx.write.io", false},
        {Step::WriteNothing, ReplaceExisting::Yes, "xlsx.write.io", false},
        {Step::FileSync, ReplaceExisting::Yes, "xlsx.write.io", false},
        {Step::Close, ReplaceExisting::Yes, "xlsx.write.io", false},
        {Step::Rename, ReplaceExisting::Yes, "xlsx.write.atomic_replace_failed", false},
        {Step::OpenDirectory, ReplaceExisting::Yes, "xlsx.write.io", true},
        {Step::DirectorySync, ReplaceExisting::Yes, "xlsx.write.io", true},
    };
    for (const Case& entry : cases) {
        // Written anew in each round, because the directory steps leave "new package" behind.
        write_file("keep.xlsx", "old");
        FailingFileSystem file_system(entry.step);
        auto saved = save_bytes_to_path("new package", PackageKind::Xlsx, path("keep.xlsx"), entry.replace, file_system);
        ASSERT_FALSE(saved.has_value()) << static_cast<int>(entry.step);
        EXPECT_EQ(saved.error().code(), entry.code) << static_cast<int>(entry.step);
        EXPECT_NE(saved.error().cause, nullptr);
        EXPECT_EQ(contents("keep.xlsx"), entry.destination_replaced ? "new package" : "old") << static_cast<int>(entry.step);
        EXPECT_EQ(entries(), (std::vector<std::string>{"keep.xlsx"})) << static_cast<int>(entry.step);
    }
}

// The process id of a child that has already ended and been reaped.
long ended_process_id()
{
    // The child leaves through _exit so that it runs none of the parent's exit handlers and
    // flushes no copied output buffers. It must be waited for: an ended child that isn't reaped
    // still holds its process id and would look alive.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(SaveDispatchTest, WriteFailuresNameThePathAndTheSystemsReason)
{
    // A regular file used as a folder in plain/out.xlsx makes the system answer "Not a directory".
    write_file("plain", "not a folder");
    // 305 characters in all, above the usual limit of 255 bytes for one file name.
    const std::string long_name = std::string(300, 'a') + ".xlsx";
    struct Case {
        std::string destination;
        Step failing;
        std::string_view reason;
    };
    // The first three reasons come from real calls on bad paths, and only the full disk is
    // injected.
    const Case cases[] = {
        {path("missing/out.xlsx"), Step::None, "No such file or directory"},
        {path("plain/out.xlsx"), Step::None, "Not a directory"},
        {path(long_name), Step::None, "File name too long"},
        {path("full.xlsx"), Step::Write, "No space left on device"},
    };
    for (const Case& entry : cases) {
        FailingFileSystem file_system(entry.failing);
        EXPECT_WRITE_ERROR(save_bytes_to_path("package", PackageKind::Xlsx, entry.destination, ReplaceExisting::No, file_system),
                           "xlsx.write.io",
                           "failed to write XLSX output: " + entry.destination + ": " + std::string(entry.reason));
    }

    // A file-size limit: the child's writes past it fail with EFBIG instead of a signal.
    int channel[2];
    // The child works on a copy of the memory, so its result has to come back through a pipe.
    ASSERT_EQ(::pipe(channel), 0);
    const std::string limited = path("limited.xlsx");
    // The limit is set in a child because it applies to the whole process, and an unprivileged
    // process can't raise a lowered hard limit again. Set here, it would break later tests.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // By default this signal ends the process, and the child would then report nothing.
        std::signal(SIGXFSZ, SIG_IGN);
        // The package of 1000 bytes can't fit in 16. The limit concerns files, not pipes, so the
        // longer report below still gets through.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_bytes_to_path(std::string(1000, 'x'), PackageKind::Xlsx, limited, ReplaceExisting::No);
        std::string text = saved ? "saved" : std::string(saved.error().code()) + " " + saved.error().display();
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string reported;
    char buffer[512];
    // The loop ends when read returns 0, which happens only once every write end is closed. That
    // is why the parent closes its own before reading; otherwise it would wait forever.
    for (long count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(reported, "xlsx.write.io failed to write XLSX output: " + limited + ": File too large");
    // The child's temporary file is gone too, although it had been started before the limit was
    // hit.
    EXPECT_EQ(entries(), (std::vector<std::string>{"plain"}));
}

TEST_F(SaveDispatchTest, TemporaryFilesOfEndedProcessesAreRemovedBeforeWriting)
{
    const long ended = ended_process_id();
    const long running = ::getpid();
    const std::string abandoned = temporary_file_name("target.xlsx", ended, 3);
    // Each name differs from the abandoned one in a single respect, and that must be enough to
    // keep it. The last two have a counter that is no number and a process id with a leading zero,
    // a spelling temporary_file_name doesn't produce.
    const std::vector<std::string> kept = {
        temporary_file_name("target.xlsx", running, 3),   // a live process may still be writing it
        temporary_file_name("other.xlsx", ended, 3),      // another destination's
        abandoned.substr(1),                              // not of the naming: no leading dot
        abandoned + ".old",
        ".target.xlsx.brindlex-" + std::to_string(ended) + "-x.tmp",
        ".target.xlsx.brindlex-0" + std::to_string(ended) + "-3.tmp",
    };
    write_file(abandoned, std::string(4096, 'z'));
    for (const std::string& name : kept)
        write_file(name, "kept");
    ASSERT_TRUE(save_bytes_to_path("new", PackageKind::Xlsx, path("target.xlsx"), ReplaceExisting::No).has_value());
    std::vector<std::string> expected = kept;
    expected.push_back("target.xlsx");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
}

TEST_F(SaveDispatchTest, LinkingNeverReplacesAndFallsBackToAReservedName)
{
    // Without hard links the name is reserved exclusively, then the file renamed onto it.
    for (Step step : {Step::Link, Step::LinkUnsupported}) {
        // Both errors lead to the fallback, so a failing link needn't say that links are
        // unsupported. The rounds use different names because a second save to the same one would
        // be refused with No.
        FailingFileSystem no_links(step);
        std::string name = step == Step::Link ? "a.xlsx" : "b.xlsx";
        ASSERT_TRUE(save_bytes_to_path("linked", PackageKind::Xlsx, path(name), ReplaceExisting::No, no_links).has_value());
        EXPECT_EQ(contents(name), "linked");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));

    // persist_temporary_file is called directly to get past the earlier existence check, as if
    // c.xlsx had appeared in between.
    write_file("c.xlsx", "old");
    // The destination appears between the existence check and the link: the link refuses it.
    EXPECT_WRITE_ERROR(persist_temporary_file(path("missing.tmp"), path("c.xlsx"), ReplaceExisting::No),
                       "xlsx.write.destination_exists",
                       "destination already exists: " + path("c.xlsx") + " exists; replace_existing=True replaces it");
    EXPECT_EQ(contents("c.xlsx"), "old");
}

TEST_F(SaveDispatchTest, TemporaryNamesComeFromTheCounterAndGiveUpAfterAHundred)
{
    EXPECT_EQ(temporary_file_name("q1.xlsx", 4242, 7), ".q1.xlsx.brindlex-4242-7.tmp");
    // Taking a value also advances the counter, so the save's first attempt uses the one after it.
    // If 7 is taken here and the limit is 100, the files made below carry 8 to 107. Nothing else
    // may take a value before the save.
    std::uint64_t next = take_temporary_name_counter() + 1;
    for (std::uint64_t counter = next; counter < next + max_temporary_name_attempts; ++counter)
        write_file(temporary_file_name("busy.xlsx", 4242, counter), "");
    // Supplies the process id 4242 used in the names above. With the real id the save would find a
    // free name at once.
    FailingFileSystem file_system(Step::None);
    EXPECT_WRITE_ERROR(save_bytes_to_path("x", PackageKind::Xlsx, path("busy.xlsx"), ReplaceExisting::No, file_system),
                       "xlsx.write.io", "failed to write XLSX output: could not allocate a sibling temporary output file");
    // The counter has moved by exactly the permitted number of attempts, so the save tried each
    // busy name once and then stopped.
    EXPECT_EQ(take_temporary_name_counter(), next + max_temporary_name_attempts);
    EXPECT_FALSE(fs::exists(m_directory / "busy.xlsx"));
}

TEST_F(SaveDispatchTest, DispatchWritesACanonicalPackageForAWorkbookWithoutSource)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    testing::put(model.sheets[0], 1, 1, workbook::CellValue::number(1));
    PresentationMap presentations;
    // The null pointer stands where a loaded package's source would go, so there is nothing to
    // rewrite and the package is built from the model alone.
    auto saved = write_workbook_package(SaveDocument{model, presentations, 0, nullptr}, testing::calculation_for(model), {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    ASSERT_TRUE(save_bytes_to_path(saved->bytes, saved->package_kind, path("saved.xlsx"), ReplaceExisting::No).has_value());
    EXPECT_EQ(contents("saved.xlsx"), saved->bytes);
}

} // namespace
} // namespace brindlex::xlsx
