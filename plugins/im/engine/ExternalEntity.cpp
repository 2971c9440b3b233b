/*
 * Names the queue for an entity type and parses what arrives there into an entity without
 * identity.
 */
#include "plugins/im/engine/ExternalEntity.h"

namespace KivPluginIm {

using namespace KivCore;

std::string ExternalEntityQueue(const wxString& entityType)
{
    return "kix.im.ExternalEntity." + ToUtf8(entityType);
}

std::unique_ptr<CSqlEntity> ParseExternalEntity(std::string_view document)
{
    auto entity = std::make_unique<CSqlEntity>();
    if (!entity->FromXML(document))
        return nullptr;

    // Each column is both zeroed and marked as null, so that no value from the document remains in
    // the member itself.
    for (long long* column : {&entity->m_entityId, &entity->m_supercededBy}) {
        *column = 0;
        entity->SetAttributeNull(*column, true);
    }
    entity->m_attributeHash.Clear();
    entity->SetAttributeNull(entity->m_attributeHash, true);
    return entity;
}

} // namespace KivPluginIm
