// The update feed: raw bytes, and bodies signed with a test key so that the reading behind
// the signature check is reached too.
#include "targets.h"

#include "update/crypto.h"
#include "update/feed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace telmora::fuzz {

namespace {

// A key made for these targets and their seeds only; no release ever trusted it.
constexpr char testKeyPem[] = "-----BEGIN PRIVATE KEY-----\n"
                              "MC4CAQAwBQYDK2VwBCIEIOaJL7CykUr6sCmWN7BlSLWUWs4ZPS8VnrQyfNiw57OH\n"
                              "-----END PRIVATE KEY-----\n";
constexpr qint64 runningBuild = 5;

const Ed25519PrivateKey& testKey()
{
    static const Ed25519PrivateKey key = *Ed25519PrivateKey::fromPem(QByteArray(testKeyPem));
    return key;
}

const QByteArray& testPublicKey()
{
    static const QByteArray key = testKey().rawPublicKey();
    return key;
}

const QUrl& feedURL()
{
    static const QUrl url(QStringLiteral("https://telmora.app/update/feed.json"));
    return url;
}

// Reads the feed as the update check does. Only a bad-signature refusal may come out, and
// an offer is always a newer build with a plausible archive on the feed's own site.
std::optional<UpdateOffer> readFeed(const QByteArray& body)
{
    std::optional<UpdateOffer> offer;
    try {
        offer = parseUpdateFeed(body, feedURL(), runningBuild, testPublicKey(), QString::fromLatin1(updatePlatform));
    } catch (const UpdateError& error) {
        require(error.kind() == UpdateError::Kind::badSignature, "a feed is refused only for its signature");
        return std::nullopt;
    }
    if (!offer)
        return std::nullopt;
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    require(offer->build > runningBuild, "an offer is a newer build");
    require(sha256.match(offer->sha256).hasMatch(), "an offer names a SHA-256");
    require(offer->size >= 1 && offer->size <= 800000000, "an offer's archive size is plausible");
    require(offer->url.isValid() && offer->url.scheme() == feedURL().scheme() && offer->url.host() == feedURL().host(),
            "an archive comes from the feed's own site");
    return offer;
}

} // namespace

int fuzzFeed(const uint8_t* data, size_t size)
{
    readFeed(bytes(data, size));
    return 0;
}

int fuzzSignedFeed(const uint8_t* data, size_t size)
{
    // The body's fields as the release tool signs them; the signature replaces whatever the
    // input had. Bodies that are no JSON object are the raw target's concern.
    const QJsonDocument document = QJsonDocument::fromJson(bytes(data, size));
    if (!document.isObject())
        return 0;
    QJsonObject top = document.object();
    const QString platform = QString::fromLatin1(updatePlatform);
    if (!top.value(platform).isObject())
        return 0;
    QJsonObject entry = top.value(platform).toObject();
    const qint64 build = top.value(QStringLiteral("build")).toInteger();
    const QString version = top.value(QStringLiteral("version")).toString();
    const QString notes = top.value(QStringLiteral("notes")).toString();
    const QString sha256 = entry.value(QStringLiteral("sha256")).toString();
    const QByteArray signature = testKey().sign(signedUpdateMessage(platform, build, version, sha256, notes));
    entry.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    top.insert(platform, entry);

    if (const std::optional<UpdateOffer> offer = readFeed(QJsonDocument(top).toJson(QJsonDocument::Compact))) {
        require(offer->build == build && offer->version == version && offer->notes == notes && offer->sha256 == sha256,
                "an offer says what was signed");
    }
    return 0;
}

} // namespace telmora::fuzz
