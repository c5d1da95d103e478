/*
 * Builds the texts the account editor shows about a server certificate: one for a certificate the
 * connection test refused, and one for a server the user already trusts. Both texts show the key
 * through FingerprintText, which turns the hex digest into upper-case pairs joined by colons and
 * split over two lines. The refused text is a fixed sequence of lines: a changed-key warning, the
 * reason, subject, issuer, validity, fingerprint and whether the certificate names the host. Fixed
 * texts go through Caption, while texts taken from the certificate are decoded as UTF-8.
 */
#include "dialogs/CertificateTrust.h"

#include "dialogs/DialogTexts.h"

#include <QDateTime>
#include <QStringList>

namespace {

// Other, and any value the switch does not list, yields nullptr, so the caller shows the
// verifier's own error text instead.
const char* ProblemText(transport::CertificateProblem problem)
{
    switch (problem) {
    case transport::CertificateProblem::SelfSigned: return "自己署名の証明書です (認証局が発行したものではありません)";
    case transport::CertificateProblem::UnknownIssuer: return "信頼されている認証局が発行した証明書ではありません";
    case transport::CertificateProblem::Expired: return "証明書の有効期限が切れています";
    case transport::CertificateProblem::NotYetValid: return "証明書の有効期間がまだ始まっていません";
    case transport::CertificateProblem::NameMismatch: return "証明書がサーバー名と一致しません";
    case transport::CertificateProblem::Other: return nullptr;
    }
    return nullptr;
}

QString Time(std::int64_t seconds)
{
    // fromSecsSinceEpoch gives local time here, so the validity period is shown in the user's time
    // zone.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString Utf8(const std::string& text)
{
    // The length is passed explicitly, so an embedded NUL byte does not cut the text short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A name as the server's certificate gives it, cut to a length that keeps the form on the screen:
// the server chooses these texts.
QString NameText(const std::string& text)
{
    constexpr qsizetype kLongest = 160;
    QString shown = Utf8(text);
    // A 200-character subject, for example, keeps its first 160 characters plus one ellipsis, 161
    // in all.
    if (shown.size() > kLongest) shown = shown.left(kLongest) + QChar(0x2026);
    return shown;
}

QString HostText(const std::string& host)
{
    return Caption("「") + Utf8(host) + Caption("」");
}

}  // namespace

QString FingerprintText(const std::string& keySha256)
{
    QStringList pairs;
    // Walks two characters at a time, so an odd trailing digit is dropped and an empty digest
    // yields no pairs; 64 hex digits give 32 pairs.
    for (std::size_t i = 0; i + 1 < keySha256.size(); i += 2) pairs << Utf8(keySha256.substr(i, 2)).toUpper();
    const qsizetype half = pairs.size() / 2;
    // With 32 pairs, half is 16: sixteen pairs, then ":" and a line break, then the other sixteen.
    // With one pair, half is 0, so no break is added; with 33 pairs, the second line gets 17.
    return pairs.mid(0, half).join(u':') + (half > 0 ? QStringLiteral(":\n") : QString()) + pairs.mid(half).join(u':');
}

QString RefusedCertificateText(const transport::ServerCertificate& certificate,
                               const std::optional<transport::TrustedServer>& trusted)
{
    QStringList lines;
    // No warning without a trusted entry, or when the trusted key equals the presented one.
    if (trusted && trusted->keySha256 != certificate.keySha256) {
        lines << Caption("サーバーの証明書が変わりました。信頼している証明書とは別の鍵です。心当たりがなければ信頼しないでください");
    }
    const char* problem = ProblemText(certificate.problem);
    lines << Caption("証明書を確認できませんでした: ") +
                 (problem != nullptr ? Caption(problem) : Utf8(certificate.verifyErrorText));
    lines << Caption("発行先: ") + NameText(certificate.subject);
    lines << Caption("発行者: ") + NameText(certificate.issuer);
    lines << Caption("有効期間: ") + Time(certificate.notBefore) + Caption(" ～ ") + Time(certificate.notAfter);
    lines << Caption("公開鍵の指紋 (SHA-256):");
    lines << FingerprintText(certificate.keySha256);
    // The host line comes last, and it warns when the certificate was not made for this host.
    lines << (certificate.madeForHost
                  ? Caption("この証明書はサーバー名") + HostText(certificate.host) + Caption("のために作られています")
                  : Caption("注意: この証明書はサーバー名") + HostText(certificate.host) +
                        Caption("のために作られたものではありません。信頼すると、名前を確かめずにこの鍵を受け入れます"));
    return lines.join(u'\n');
}

QString TrustedServerText(const transport::TrustedServer& trusted)
{
    QString text = Caption("このサーバー (") + Utf8(trusted.host) + u':' + QString::number(trusted.port) +
                   Caption(") の証明書を信頼しています。公開鍵の指紋 (SHA-256):\n") + FingerprintText(trusted.keySha256);
    // anyName marks trust that was given without checking the server name.
    if (trusted.anyName) text += Caption("\n(サーバー名のために作られていない証明書として信頼しています)");
    return text;
}
