// Each line of the input is an external entity document. The first half of them is delivered to a
// baseline, the rest to the scan that follows it.

#include "plugins/im/engine/ExternalEntity.h"
#include "tests/fuzz/Fuzzer.h"
#include "tests/plugins/im/engine/ScanFixture.h"

#include <span>

#include <cJSON.h>

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

namespace {

class ExternalScans : public ScanFixture
{
public:
    ExternalScans()
    {
        SetEventMode(EventMode::Denormalized);
        dom.Set(Property::kTestExternalEntities, true);
        db.ExecuteUpdate("INSERT INTO FileSets (integrityRuleId) VALUES (1), (1)");
    }

    void Compare(std::span<const std::string> before, std::span<const std::string> after)
    {
        Deliver(ScanKind::Baseline, before);
        Require(JsonEvents().empty(), "a baseline reports nothing");
        Deliver(ScanKind::Incremental, after);
        for (const std::string& event : JsonEvents()) {
            cJSON* document = cJSON_ParseWithOpts(event.c_str(), nullptr, true);
            Require(document != nullptr, "an event is one line of JSON");
            cJSON_Delete(document);
        }
    }

private:
    void TestBody() override {}

    void Deliver(ScanKind kind, std::span<const std::string> documents)
    {
        const std::string queue = ExternalEntityQueue("File");
        for (const std::string& document : documents)
            dom.MsgBusEnqueue(queue, document);
        dom.MsgBusEnqueue(queue, "<Entity keyCanonical=''/>");
        Require(RunSubscan(BeginScan(kind, "File")), "the scan finishes");
    }
};

} // namespace

void Fuzz(std::string_view input)
{
    // Scans are slow, so they are kept for input that is all entities.
    const std::vector<std::string> documents = Lines(std::string(input));
    for (const std::string& document : documents) {
        const auto entity = ParseExternalEntity(document);
        if (!entity || entity->m_keyCanonical.empty())
            return;
    }
    const std::span<const std::string> all(documents);
    ExternalScans().Compare(all.first(all.size() / 2), all.subspan(all.size() / 2));
}

} // namespace KivTest
