/*
 * Reads the stack's payload type list afresh in each method and matches its entries to codec ids
 * through one text form. usableIds() decides which entries are enabled, prefer() moves one to the
 * front and hands the new order to the core, and log() prints the outcome. Nothing is cached
 * between calls: the core holds the enabled flags and the order.
 */
#include "engine/StackCodecs.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineLoop.h"
#include "engine/LinphoneRef.h"
#include "engine/StackText.h"

#include <algorithm>

namespace {

// Builds the form the table uses, such as "PCMU/8000/1": MIME type, clock rate, channels. Callers
// compare it without regard to case.
QString codecIdOf(const LinphonePayloadType* type)
{
    return QStringLiteral("%1/%2/%3")
        .arg(fromStack(linphone_payload_type_get_mime_type(type)))
        .arg(linphone_payload_type_get_clock_rate(type))
        .arg(linphone_payload_type_get_channels(type));
}

// Every codec of the table is on offer (the stack leaves some off by default).
void enableCodec(bctbx_list_t* types, const QString& id)
{
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        if (codecIdOf(type).compare(id, Qt::CaseInsensitive) == 0)
            linphone_payload_type_enable(type, TRUE);
    }
}

} // namespace

// The result keeps the order and spelling of tableIds, not the stack's.
std::vector<QString> StackCodecs::usableIds(const std::vector<QString>& tableIds)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    std::vector<QString> usable;
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    for (const QString& id : tableIds) {
        bool found = false;
        for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
            const auto* type = static_cast<const LinphonePayloadType*>(bctbx_list_get_data(it));
            if (codecIdOf(type).compare(id, Qt::CaseInsensitive) == 0 &&
                linphone_payload_type_is_usable(type))
                found = true;
        }
        if (found) {
            usable.push_back(id);
            enableCodec(types, id);
        } else
            logInfo(u"Codec %s is not available in this build and is not offered", id);
    }
    // Runs after the table is settled, since an entry stays on if any usable row names it. The
    // alwaysOffered codec is merely spared here; unless the table lists it, its flag stays as it
    // was.
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        const QString id = codecIdOf(type);
        const bool offered =
            std::any_of(usable.begin(), usable.end(),
                        [&](const QString& row) { return row.compare(id, Qt::CaseInsensitive) == 0; }) ||
            id.compare(QLatin1String(alwaysOffered), Qt::CaseInsensitive) == 0;
        if (!offered)
            linphone_payload_type_enable(type, FALSE);
    }
    return usable;
}

void StackCodecs::prefer(const QString& codecId)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    // Append and prepend return the list's head, which can change, so the holder gives up the list
    // for the call and takes back the result.
    LinphoneBorrowedList reordered;
    LinphonePayloadType* preferred = nullptr;
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        // Only the first match is taken out; a further entry with the same id stays in its place
        // among the others.
        if (!preferred && codecIdOf(type).compare(codecId, Qt::CaseInsensitive) == 0)
            preferred = type;
        else
            reordered.reset(bctbx_list_append(reordered.release(), type));
    }
    // Thrown before anything is enabled or reordered, so an unknown id leaves the core's list as
    // it was.
    if (!preferred)
        throw Exception(u"[VoipEngine::setPreferredCodec] Error setting codec priority, error = %d", -1);
    linphone_payload_type_enable(preferred, TRUE);
    reordered.reset(bctbx_list_prepend(reordered.release(), preferred));
    linphone_core_set_audio_payload_types(m_core, reordered);
    log();
}

void StackCodecs::log() const
{
    Q_ASSERT(EngineLoop::isEngineThread());
    logInfo(u"List of audio codecs:");
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    int position = 0;
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        const auto* type = static_cast<const LinphonePayloadType*>(bctbx_list_get_data(it));
        // The stack has no priorities; the first offered gets the highest.
        const int priority = linphone_payload_type_enabled(type) ? 255 - position : 0;
        logInfo(u"[%d] [%S]", priority, codecIdOf(type).toUtf8());
        // Disabled entries count too: with the second of three disabled, the priorities read 255,
        // 0, 253.
        ++position;
    }
}
