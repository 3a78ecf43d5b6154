// FTP upload throughput: a 200 MB file stored through the engine's FTP method (TBrimvaultFtpUploader
// on its worker thread, with the global send path and the per-transfer speed meter) against
// `curl -T` to the same stand-in server in the same run. Prints per round and as medians: the
// store time and its ratio to curl's, the time from the end of the store (the last byte handed to
// the data connection) to the commit request leaving, the bytes this process read per byte
// uploaded (1.0 when the MD5 comes from the bytes on their way out), and the peak memory of this
// process and of curl. Also, per store, the processor time of this process, of curl and of the
// stand-in (a single-threaded Python server that can be the bottleneck itself), and the time the
// MD5 of the file takes on its own: a store that hashes on the way cannot be faster than that.
// The three runs of a round take turns at going first, so that none always finds the server
// and the page cache in the state another one left. Never a pass/fail test.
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
    double CpuMs = 0;         // processor time of this process during the store
    double ServerCpuMs = 0;   // processor time of the stand-in during the store
    std::string Error;
};

// Resume = "" for a fresh task; "MD5=..." makes the task reuse that MD5, so the store runs
// without hashing: the send path alone.
TEngineRun RunEngine(const std::string& File, const std::string& Name, const std::string& Resume = "") {
    TEngineRun Run;
    QElapsedTimer Total, Store, SinceLastByte;
    bool Finished = false;
    double Cpu0 = 0, ServerCpu0 = 0;
    auto EndStore = [&] {
        Run.StoreMs = Store.nsecsElapsed() / 1e6;
        Run.CpuMs = ProcessCpuMs() - Cpu0;
        Run.ServerCpuMs = RunningChildrenCpuMs() - ServerCpu0;
    };
    auto Uploader =
        std::make_unique<TBrimvaultFtpUploader>(nullptr, [&](TInternetThread& T, TInternetThreadEvent E) {
            if (E == ieStatusText && T.StatusText() == "Uploading file...") {
                Cpu0 = ProcessCpuMs();
                ServerCpu0 = RunningChildrenCpuMs();
                Store.start();
            }
            // The last progress event of the store comes when its last byte has been written.
            if (E == ieProgress && T.BytesTotal() > 0 && T.BytesDone() == T.BytesTotal())
                SinceLastByte.start();
            if (E == ieStatusText && T.StatusText() == "Upload finished. Calculating MD5..")
                EndStore();
            if (E == ieStatusText && T.StatusText() == "Commiting uploaded file...") {
                if (SinceLastByte.isValid())
                    Run.EndToCommitMs = SinceLastByte.nsecsElapsed() / 1e6;
                if (Run.StoreMs == 0) // an MD5 from the resume data: no MD5 status line
                    EndStore();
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

struct TCurlRun {
    TTimedRun Timed;
    double CpuMs = 0;
    double ServerCpuMs = 0;
};

TCurlRun RunCurl(const QString& File, int Port, const QString& Name) {
    TCurlRun Run;
    const TCpuSpent Cpu = MeasureCpu(true, [&] {
        Run.Timed = RunTimedChild({"/usr/bin/curl", "-s", "-S", "-T", File.toStdString(),
                                   QStringLiteral("ftp://user:pass@127.0.0.1:%1/%2").arg(Port).arg(Name).toStdString()});
    });
    Run.CpuMs = Cpu.ClientMs;
    Run.ServerCpuMs = Cpu.ServerMs;
    if (!Run.Timed.Ok)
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
    std::vector<double> EngineStore, EngineTotal, CurlMs, Ratios, EndToCommit, ReadPerByte, PlainRatios, Md5Ms,
        EngineCpu, PlainCpu, CurlCpu, ServerForEngine, ServerForCurl;
    const std::string KnownMD5 = "MD5=" + FileMD5Hex(File.toStdString()) + "\r\n";
    long CurlPeakKb = 0;
    for (int R = 0; R < Rounds; ++R) {
        const QString EngineName = QStringLiteral("engine%1.bin").arg(R);
        const QString PlainName = QStringLiteral("plain%1.bin").arg(R);
        const QString CurlName = QStringLiteral("curl%1.bin").arg(R);
        TEngineRun E, P;
        TCurlRun C;
        bool Ok = true;
        // The engine's store with the MD5 on the way; the same with the MD5 already known (what
        // the hashing costs); curl's. Each round another one goes first.
        for (int Turn = 0; Turn < 3 && Ok; ++Turn) {
            switch ((R + Turn) % 3) {
            case 0:
                E = RunEngine(File.toStdString(), EngineName.toStdString());
                if (!(Ok = E.Ok))
                    std::fprintf(stderr, "engine upload failed: %s\n", E.Error.c_str());
                break;
            case 1:
                P = RunEngine(File.toStdString(), PlainName.toStdString(), KnownMD5);
                if (!(Ok = P.Ok))
                    std::fprintf(stderr, "engine upload without hashing failed: %s\n", P.Error.c_str());
                QFile::remove(Service.AccountFilePath("user", PlainName));
                break;
            default:
                C = RunCurl(File, Service.FtpPort(), CurlName);
                Ok = C.Timed.Ok;
                break;
            }
        }
        if (!Ok)
            return 1;
        QElapsedTimer Md5Timer;
        Md5Timer.start();
        FileMD5Hex(File.toStdString());
        Md5Ms.push_back(Md5Timer.nsecsElapsed() / 1e6);
        EngineStore.push_back(E.StoreMs);
        EngineTotal.push_back(E.TotalMs);
        EndToCommit.push_back(E.EndToCommitMs);
        ReadPerByte.push_back(E.ReadPerByte);
        CurlMs.push_back(C.Timed.Seconds * 1000);
        Ratios.push_back(E.StoreMs / CurlMs.back());
        PlainRatios.push_back(P.StoreMs / CurlMs.back());
        CurlPeakKb = std::max(CurlPeakKb, C.Timed.PeakKb);
        EngineCpu.push_back(E.CpuMs);
        PlainCpu.push_back(P.CpuMs);
        CurlCpu.push_back(C.CpuMs);
        ServerForEngine.push_back(P.ServerCpuMs);
        ServerForCurl.push_back(C.ServerCpuMs);
        const qint64 EngineStored = QFileInfo(Service.AccountFilePath("user", EngineName)).size();
        const qint64 CurlStored = QFileInfo(Service.AccountFilePath("user", CurlName)).size();
        std::printf(
            "round %d: engine store %.0f ms, curl -T %.0f ms (ratio %.2f; %.0f ms / %.2f with the MD5 "
            "known); MD5 of the file alone %.0f ms; whole task %.0f ms; end of store to commit %.1f ms; "
            "%.3f bytes read per byte; stored %lld / %lld bytes\n",
            R + 1, E.StoreMs, CurlMs.back(), Ratios.back(), P.StoreMs, PlainRatios.back(), Md5Ms.back(),
            E.TotalMs, E.EndToCommitMs, E.ReadPerByte, static_cast<long long>(EngineStored),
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
    std::printf("median MD5 of the file alone (no store that hashes on the way is faster): %.0f ms, %.2f of "
                "curl's store\n",
                Median(Md5Ms), Median(Md5Ms) / C);
    std::printf("median processor time per store: engine %.0f ms with the MD5 on the way, %.0f ms with it "
                "known; curl %.0f ms; the stand-in %.0f ms serving the engine's store (MD5 known), %.0f ms "
                "serving curl's\n",
                Median(EngineCpu), Median(PlainCpu), Median(CurlCpu), Median(ServerForEngine),
                Median(ServerForCurl));
    std::printf("median time from the end of the store to the commit request (goal < 10 ms): %.1f ms\n",
                Median(EndToCommit));
    std::printf("median bytes read from the file per byte uploaded (goal 1.0): %.3f\n", Median(ReadPerByte));
    std::printf("median whole task (login, store, MD5, commit): %.0f ms\n", Median(EngineTotal));
    std::printf("peak memory: this process %ld kB (resident before the uploads %ld kB), curl %ld kB\n",
                PeakRssKb(), RssBefore, CurlPeakKb);
    return 0;
}
