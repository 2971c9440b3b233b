/*
 * Hands inputs to the program's Fuzz with logging silenced, either from libFuzzer or, without it,
 * from each file of the directory named on the command line.
 */
#include "core/base/File.h"
#include "tests/fuzz/Fuzzer.h"

#include <wx/log.h>

#include <filesystem>

namespace {

class NoLog : public wxLog
{
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

void FuzzQuietly(std::string_view input)
{
    // Static, because it stays the active log target after this call returns.
    static NoLog noLog;
    wxLog::SetActiveTarget(&noLog);
    KivTest::Fuzz(input);
}

} // namespace

#ifdef KIV_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size)
{
    FuzzQuietly({data, size});
    return 0;
}

#else

// Without libFuzzer, replays the files of a directory.
int main(int argc, char** argv)
{
    KivTest::Require(argc == 2 && !std::filesystem::is_empty(argv[1]), "a corpus is named");
    for (const auto& file : std::filesystem::directory_iterator(argv[1])) {
        // Printed before the input runs, since a fault aborts the process and the last name then
        // shows the culprit.
        std::cerr << file.path() << '\n';
        FuzzQuietly(KivCore::ReadWholeFile(KivCore::FromBytes(file.path().native())).value());
    }
}

#endif
