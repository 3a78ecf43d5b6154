// FTP upload throughput: a 200 MB file stored through the engine's FTP method (TBrimvaultFtpUploader
// on its worker thread, with the global send path and the per-transfer speed meter) against
// `curl -T` to the same stand-in server in the same run. Prints per round and as medians: the
// store time and its ratio to curl's, the time from the end of the store (the last byte handed to
// the data connection) to the commit request leaving, the bytes this process read per byte
// uploaded (1.0 when the MD5 comes from the bytes on their way out), and the peak memory of this
// process and of curl. Never a pass/fail test.
//
//   bench_ftp [size-in-MB (default 200)] [rounds (default 3)]

#include "common/BenchSupport.h"
#include "core/app/Settings.h"
#include "core/engine/BrimvaultFtpUploader.h"
#include "core/engine/BrimvaultHttpUploader.h"
#include "core/engine/Uploader.h"
#include "support/BrimvaultService.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillo;
using namespace quillo::test;
using namespace quillo::bench;

namespace {

struct TEngineRun {
    bool Ok = false;
    double StoreMs = 0;
    double TotalMs = 0;
    double EndToCommitMs = 0; // last byte handed to the data connection -> commit request
    double ReadPerByte = 0;   // bytes read by this process per byte of the file
    std::string Error;
};

// Resume = "" for a fresh task; "MD5=..." makes the task reuse that MD5, so the store runs
// without hashing: the send path alone.
TEngineRun RunEngine(const std::string& File, const std::string& Name, const std::string& Resume = "") {
    TEngineRun Run;
    QElapsedTimer Total, Store, SinceLastByte;
    bool Finished = false;
    auto Uploader =
        std::make_unique<TBrimvaultFtpUploader>(nullptr, [&](TInternetThread& T, TInternetThreadEvent E) {
            if (E == ieStatusText && T.StatusText() == "Uploading file...")
                Store.start();
            // The last progress event of the store comes when its last byte has been written.
            if (E == ieProgress && T.BytesTotal() > 0 && T.BytesDone() == T.BytesTotal())
                SinceLastByte.start();
            if (E == ieStatusText && T.StatusText() == "Upload finished. Calculating MD5..")
                Run.StoreMs = Store.nsecsElapsed() / 1e6;
            if (E == ieStatusText && T.StatusText() == "Commiting uploaded file...") {
                if (SinceLastByte.isValid())
                    Run.EndToCommitMs = SinceLastByte.nsecsElapsed() / 1e6;
                if (Run.StoreMs == 0) // an MD5 from the resume data: no MD5 status line
                    Run.StoreMs = Store.nsecsElapsed() / 1e6;
            }
            if (E == ieFinished)
                Finished = true;
        });
    Uploader->SetConnectTimeout(10000);
    Uploader->SetSendBufferSize(SettingsSnapshot().UploadManager.SendBufferSize * 1024);
    const int64_t ReadBefore = ReadCharsOfProcess();
    Total.start();
    Uploader->StartUpload(File, Name, "", Resume);
    while (!Finished || !Uploader->Parked()) {
        QEventLoop Loop;
        QTimer::singleShot(2, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    Run.TotalMs = Total.nsecsElapsed() / 1e6;
    if (Uploader->FileSize() > 0)
        Run.ReadPerByte = static_cast<double>(ReadCharsOfProcess() - ReadBefore) / Uploader->FileSize();
    Run.Ok = Uploader->WorkResult() == trSuccess;
    Run.Error = Uploader->ErrorText();
    return Run;
}

TTimedRun RunCurl(const QString& File, int Port, const QString& Name) {
    const TTimedRun Run =
        RunTimedChild({"/usr/bin/curl", "-s", "-S", "-T", File.toStdString(),
                       QStringLiteral("ftp://user:pass@127.0.0.1:%1/%2").arg(Port).arg(Name).toStdString()});
    if (!Run.Ok)
        std::fprintf(stderr, "curl failed\n");
    return Run;
}

} // namespace

int main(int argc, char** argv) {
    InstallTestEnvironment();
    QCoreApplication App(argc, argv);
    const int64_t SizeMb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int Rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t Size = std::min<int64_t>(SizeMb * 1048576, MaxUploadSize);

    TBrimvaultService Service;
    TBrimvaultServiceOptions Options;
    Options.Faults = QJsonObject{{"hash_uploads", false}};
    if (!Service.Start(Options)) {
        std::fprintf(stderr, "stand-in service: %s\n", Service.ErrorText().toUtf8().constData());
        return 1;
    }
    ::setenv("QUILLO_SITE", Service.SiteHost().toUtf8().constData(), 1);
    ::setenv("QUILLO_FTP_PORT", std::to_string(Service.FtpPort()).c_str(), 1);
    UpdateSettings([](TAppSettings& S) {
        S.Brimvault.UseAccount = true;
        S.Brimvault.UserName = "user";
        S.Brimvault.Password = "pass";
    });

    const QString File = MakeScratchDir(QStringLiteral("bench")) + QStringLiteral("/bench.bin");
    if (!WriteBenchFile(File, Size)) {
        std::fprintf(stderr, "cannot write %s\n", File.toUtf8().constData());
        return 1;
    }
    std::printf("FTP upload of %lld bytes to the stand-in on loopback, %d rounds, write size %d KB\n",
                static_cast<long long>(Size), Rounds, SettingsSnapshot().UploadManager.SendBufferSize);

    const long RssBefore = RssKb();
    std::vector<double> EngineStore, EngineTotal, CurlMs, Ratios, EndToCommit, ReadPerByte, PlainRatios;
    const std::string KnownMD5 = "MD5=" + FileMD5Hex(File.toStdString()) + "\r\n";
    long CurlPeakKb = 0;
    for (int R = 0; R < Rounds; ++R) {
        const QString EngineName = QStringLiteral("engine%1.bin").arg(R);
        const TEngineRun E = RunEngine(File.toStdString(), EngineName.toStdString());
        if (!E.Ok) {
            std::fprintf(stderr, "engine upload failed: %s\n", E.Error.c_str());
            return 1;
        }
        EngineStore.push_back(E.StoreMs);
        EngineTotal.push_back(E.TotalMs);
        EndToCommit.push_back(E.EndToCommitMs);
        ReadPerByte.push_back(E.ReadPerByte);
        // The same store with the MD5 already known: what the hashing on the way costs.
        const QString PlainName = QStringLiteral("plain%1.bin").arg(R);
        const TEngineRun P = RunEngine(File.toStdString(), PlainName.toStdString(), KnownMD5);
        if (!P.Ok) {
            std::fprintf(stderr, "engine upload without hashing failed: %s\n", P.Error.c_str());
            return 1;
        }
        QFile::remove(Service.AccountFilePath("user", PlainName));
        const QString CurlName = QStringLiteral("curl%1.bin").arg(R);
        const TTimedRun C = RunCurl(File, Service.FtpPort(), CurlName);
        if (!C.Ok)
            return 1;
        CurlMs.push_back(C.Seconds * 1000);
        Ratios.push_back(E.StoreMs / CurlMs.back());
        PlainRatios.push_back(P.StoreMs / CurlMs.back());
        CurlPeakKb = std::max(CurlPeakKb, C.PeakKb);
        const qint64 EngineStored = QFileInfo(Service.AccountFilePath("user", EngineName)).size();
        const qint64 CurlStored = QFileInfo(Service.AccountFilePath("user", CurlName)).size();
        std::printf(
            "round %d: engine store %.0f ms, curl -T %.0f ms (ratio %.2f; %.0f ms / %.2f with the MD5 "
            "known); whole task %.0f ms; end of store to commit %.1f ms; %.3f bytes read per byte; "
            "stored %lld / %lld bytes\n",
            R + 1, E.StoreMs, CurlMs.back(), Ratios.back(), P.StoreMs, PlainRatios.back(), E.TotalMs,
            E.EndToCommitMs, E.ReadPerByte, static_cast<long long>(EngineStored),
            static_cast<long long>(CurlStored));
        QFile::remove(Service.AccountFilePath("user", EngineName));
        QFile::remove(Service.AccountFilePath("user", CurlName));
        ClearUploadServerCache();
    }
    const double Mb = Size / 1048576.0;
    const double E = Median(EngineStore), C = Median(CurlMs);
    std::printf(
        "median store: engine %.0f ms (%.1f MB/s), curl %.0f ms (%.1f MB/s); engine/curl time ratio %.2f\n",
        E, Mb / (E / 1000), C, Mb / (C / 1000), E / C);
    std::printf(
        "median of the rounds' store time ratios (engine/curl, goal <= 1.1): %.2f with the MD5 computed "
        "on the way, %.2f for the send path alone (MD5 known)\n",
        Median(Ratios), Median(PlainRatios));
    std::printf("median time from the end of the store to the commit request (goal < 10 ms): %.1f ms\n",
                Median(EndToCommit));
    std::printf("median bytes read from the file per byte uploaded (goal 1.0): %.3f\n", Median(ReadPerByte));
    std::printf("median whole task (login, store, MD5, commit): %.0f ms\n", Median(EngineTotal));
    std::printf("peak memory: this process %ld kB (resident before the uploads %ld kB), curl %ld kB\n",
                PeakRssKb(), RssBefore, CurlPeakKb);
    return 0;
}
