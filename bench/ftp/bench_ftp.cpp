// FTP upload throughput: a 200 MB file stored through the engine's FTP method (TBrimvaultFtpUploader
// on its worker thread, with the global send path and the per-transfer speed meter) against
// `curl -T` to the same stand-in server in the same run. Prints the store times, the ratio and the
// peak memory of this process and of curl. Never a pass/fail test.
//
//   bench_ftp [size-in-MB (default 200)] [rounds (default 3)]

#include "core/app/Settings.h"
#include "core/engine/BrimvaultFtpUploader.h"
#include "core/engine/BrimvaultHttpUploader.h"
#include "support/BrimvaultService.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace quillo;
using namespace quillo::test;

namespace {

// Peak resident set of this process (VmHWM) in kB.
long PeakRssKb() {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmHWM:", 0) == 0)
            return std::stol(Line.substr(6));
    return -1;
}

// Current resident set (VmRSS) in kB.
long RssKb() {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmRSS:", 0) == 0)
            return std::stol(Line.substr(6));
    return -1;
}

bool WriteBigFile(const QString& Path, int64_t Size) {
    QFile F(Path);
    if (!F.open(QIODevice::WriteOnly))
        return false;
    QByteArray Block(1 << 20, 0);
    uint32_t X = 2463534242u;
    for (int I = 0; I < Block.size(); ++I) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        Block[I] = static_cast<char>(X);
    }
    for (int64_t Left = Size; Left > 0;) {
        const int64_t N = std::min<int64_t>(Left, Block.size());
        if (F.write(Block.constData(), N) != N)
            return false;
        Left -= N;
    }
    return true;
}

struct TEngineRun {
    bool Ok = false;
    double StoreMs = 0;
    double TotalMs = 0;
    std::string Error;
};

TEngineRun RunEngine(const std::string& File, const std::string& Name) {
    TEngineRun Run;
    QElapsedTimer Total, Store;
    bool Finished = false;
    auto Uploader =
        std::make_unique<TBrimvaultFtpUploader>(nullptr, [&](TInternetThread& T, TInternetThreadEvent E) {
            if (E == ieStatusText && T.StatusText() == "Uploading file...")
                Store.start();
            if (E == ieStatusText && T.StatusText() == "Upload finished. Calculating MD5..")
                Run.StoreMs = Store.nsecsElapsed() / 1e6;
            if (E == ieFinished)
                Finished = true;
        });
    Uploader->SetConnectTimeout(10000);
    Uploader->SetSendBufferSize(SettingsSnapshot().UploadManager.SendBufferSize * 1024);
    Total.start();
    Uploader->StartUpload(File, Name, "", "");
    while (!Finished || !Uploader->Parked()) {
        QEventLoop Loop;
        QTimer::singleShot(2, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    Run.TotalMs = Total.nsecsElapsed() / 1e6;
    Run.Ok = Uploader->WorkResult() == trSuccess;
    Run.Error = Uploader->ErrorText();
    return Run;
}

double RunCurl(const QString& File, int Port, const QString& Name, bool& Ok) {
    QProcess Curl;
    QElapsedTimer T;
    T.start();
    Curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-T"), File,
                QStringLiteral("ftp://user:pass@127.0.0.1:%1/%2").arg(Port).arg(Name)});
    Ok = Curl.waitForFinished(600000) && Curl.exitStatus() == QProcess::NormalExit && Curl.exitCode() == 0;
    const double Ms = T.nsecsElapsed() / 1e6;
    if (!Ok)
        std::fprintf(stderr, "curl failed: %s\n", Curl.readAllStandardError().constData());
    return Ms;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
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
    if (!WriteBigFile(File, Size)) {
        std::fprintf(stderr, "cannot write %s\n", File.toUtf8().constData());
        return 1;
    }
    std::printf("FTP upload of %lld bytes to the stand-in on loopback, %d rounds, write size %d KB\n",
                static_cast<long long>(Size), Rounds, SettingsSnapshot().UploadManager.SendBufferSize);

    const long RssBefore = RssKb();
    std::vector<double> EngineStore, EngineTotal, CurlMs;
    for (int R = 0; R < Rounds; ++R) {
        const QString EngineName = QStringLiteral("engine%1.bin").arg(R);
        const TEngineRun E = RunEngine(File.toStdString(), EngineName.toStdString());
        if (!E.Ok) {
            std::fprintf(stderr, "engine upload failed: %s\n", E.Error.c_str());
            return 1;
        }
        EngineStore.push_back(E.StoreMs);
        EngineTotal.push_back(E.TotalMs);
        bool Ok = false;
        const QString CurlName = QStringLiteral("curl%1.bin").arg(R);
        CurlMs.push_back(RunCurl(File, Service.FtpPort(), CurlName, Ok));
        if (!Ok)
            return 1;
        const qint64 EngineStored = QFileInfo(Service.AccountFilePath("user", EngineName)).size();
        const qint64 CurlStored = QFileInfo(Service.AccountFilePath("user", CurlName)).size();
        std::printf(
            "round %d: engine store %.0f ms (whole task with MD5 and commit %.0f ms), curl -T %.0f ms; "
            "stored %lld / %lld bytes\n",
            R + 1, E.StoreMs, E.TotalMs, CurlMs.back(), static_cast<long long>(EngineStored),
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
    std::printf("median whole task (store + MD5 + commit): %.0f ms\n", Median(EngineTotal));
    rusage Children{};
    getrusage(RUSAGE_CHILDREN, &Children);
    std::printf("peak memory: this process %ld kB (resident before the uploads %ld kB), curl %ld kB\n",
                PeakRssKb(), RssBefore, Children.ru_maxrss);
    return 0;
}
