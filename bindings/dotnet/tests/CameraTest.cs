// Tessarin.Camera against the shipped library and the cameras of cameras.json.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;

namespace Tessarin.Tests
{
    [TestFixture]
    public class CameraTest
    {
        static readonly TimeSpan DownloadTimeout = TimeSpan.FromSeconds(15);
        string scratch;

        [SetUp]
        public void MakeScratch()
        {
            scratch = Path.Combine(Path.GetTempPath(), "tessarin-dotnet-" + Guid.NewGuid().ToString("N"));
        }

        [TearDown]
        public void RemoveScratch()
        {
            if (Directory.Exists(scratch))
                Directory.Delete(scratch, true);
        }

        [Test]
        public void ConnectsToTheFirstCameraAndReadsItsSettings()
        {
            using (var cam = new Camera())
            {
                Assert.IsTrue(cam.IsConnected);
                Assert.AreEqual(560, cam.ApertureRaw);
                Assert.AreEqual(0x000100FA, cam.ShutterSpeedRaw);
                Assert.AreEqual(100, cam.Iso);
                Assert.AreEqual(FocusMode.Auto, cam.FocusMode);
                Assert.AreEqual(0, cam.CapturedCount);
                Assert.AreEqual(0, cam.DownloadCount);
            }
            Assert.IsFalse(Native.Sony_IsConnected());
            Assert.AreEqual(-1, Native.Sony_GetCameraCount(), "released");
        }

        [Test]
        public void IsoRoundTrip()
        {
            using (var cam = new Camera())
            {
                foreach (int iso in new[] { 1, 800, Camera.IsoMax })
                {
                    cam.Iso = iso;
                    Assert.AreEqual(iso, cam.Iso);
                }
                foreach (int bad in new[] { 0, Camera.IsoMax + 1, -1 })
                    Assert.Throws<ArgumentOutOfRangeException>(() => cam.Iso = bad, "ISO {0}", bad);
                Assert.AreEqual(Camera.IsoMax, cam.Iso, "unchanged by the refused values");
            }
        }

        [Test]
        public void FocusModesRoundTripAndOtherIsReadOnly()
        {
            using (var cam = new Camera())
            {
                foreach (FocusMode mode in new[] { FocusMode.Manual, FocusMode.Auto })
                {
                    cam.FocusMode = mode;
                    Assert.AreEqual(mode, cam.FocusMode);
                }
                Assert.Throws<ArgumentException>(() => cam.FocusMode = FocusMode.Other);
                Assert.Throws<ArgumentException>(() => cam.FocusMode = (FocusMode)5);
            }
            using (var cam = new Camera(Models.Long))
                Assert.AreEqual(FocusMode.Other, cam.FocusMode, "camera value 7");
        }

        [Test]
        public void ShotsLandAsJpegFilesInANonAsciiFolder()
        {
            string folder = Path.Combine(scratch, "fotos ü 日本");
            using (var cam = new Camera(Models.Omega))
            {
                Assert.AreEqual(folder, cam.SetSaveFolder(folder));
                cam.Shoot();
                Assert.IsTrue(cam.WaitForDownload(DownloadTimeout), "autofocus shot");
                cam.ShootManualFocus();
                Assert.IsTrue(cam.WaitForDownload(DownloadTimeout), "manual-focus shot");
                cam.FocusPulse();
                Assert.AreEqual(2, cam.CapturedCount);
                Assert.AreEqual(2, cam.DownloadCount);
            }
            string[] files = Directory.GetFiles(folder);
            Assert.AreEqual(2, files.Length);
            foreach (string file in files)
            {
                byte[] bytes = File.ReadAllBytes(file);
                Assert.AreEqual(new byte[] { 0xFF, 0xD8 }, bytes.Take(2).ToArray(), file);
            }
        }

        [Test]
        public void WaitForDownloadCountsFromBeforeEachShot()
        {
            using (var cam = new Camera())
            {
                Assert.Throws<InvalidOperationException>(() => cam.WaitForDownload(DownloadTimeout), "no shot yet");
                cam.SetSaveFolder(scratch);
                // Back to back: the second shot's wait is not met by the first shot's download.
                cam.ShootManualFocus();
                cam.ShootManualFocus();
                Assert.IsTrue(cam.WaitForDownload(DownloadTimeout));
                Assert.AreEqual(2, cam.DownloadCount);

                // A folder that does not exist: the transfer fails and no download comes.
                Assert.IsTrue(Native.Sony_SetSavePath(Path.Combine(scratch, "missing")));
                cam.ShootManualFocus();
                Assert.IsFalse(cam.WaitForDownload(TimeSpan.FromMilliseconds(400)));
                Assert.AreEqual(3, cam.CapturedCount);
                Assert.AreEqual(2, cam.DownloadCount);
                Assert.Throws<ArgumentOutOfRangeException>(() => cam.WaitForDownload(TimeSpan.FromSeconds(-2)));
            }
        }

        [Test]
        public void ShootWithWaitReturnsEachShotsOwnFile()
        {
            string folder = Path.Combine(scratch, "booth ü");
            using (var trace = new TraceCapture())
            using (var cam = new Camera(null, folder))
            {
                Assert.AreEqual(folder, cam.SaveFolder, "the constructor's save folder");
                Assert.IsNull(cam.Shoot(false), "without waiting");
                string second = cam.ShootManualFocus(true, DownloadTimeout);
                string third = cam.Shoot(true);
                var got = new[] { second, third };
                foreach (string file in got)
                {
                    Assert.IsNotNull(file);
                    Assert.AreEqual(folder, Path.GetDirectoryName(file), file);
                    Assert.IsTrue(File.Exists(file), file);
                }
                Assert.AreNotEqual(second, third, "each shot its own download, the first shot's not taken for the second's");
                Assert.AreEqual(3, cam.DownloadCount);
                CollectionAssert.Contains(trace.Lines(), Trace.Connected);
                CollectionAssert.Contains(trace.Lines(), Trace.ImageCaptured);
            }
        }

        [Test]
        public void AWaitedShotWhoseTransferFailsEndsAtOnceAndTheNextGetsItsOwnFile()
        {
            using (var cam = new Camera())
            {
                cam.SetSaveFolder(scratch);
                // The camera cannot write into a folder that is not there: it reports the transfer failed.
                Assert.IsTrue(Native.Sony_SetSavePath(Path.Combine(scratch, "missing")));
                // Far longer than the test's own bound: only the camera's report can end the wait.
                var e = Assert.Throws<TessarinException>(() => cam.Shoot(true, TimeSpan.FromMinutes(10)));
                Assert.AreEqual(FailureKind.TransferFailed, e.Kind, e.Message);
                Assert.AreEqual("Sony_Shoot", e.Operation);
                Assert.AreEqual(0x20027u, e.SdkCode);
                Assert.Throws<ArgumentOutOfRangeException>(() => cam.Shoot(true, TimeSpan.FromSeconds(-1)));
                Assert.AreEqual(1, cam.CapturedCount, "the refused timeout took no picture");
                cam.SetSaveFolder(scratch);
                string file = cam.ShootManualFocus(true, DownloadTimeout);
                Assert.AreEqual(scratch, Path.GetDirectoryName(file));
                Assert.IsTrue(File.Exists(file), file);
            }
        }

        [Test]
        public void WaitForDownloadsCountsFromTheFirstShotNotWaitedFor()
        {
            using (var cam = new Camera(null, scratch))
            {
                Assert.IsTrue(cam.WaitForDownloads(0, TimeSpan.Zero), "nothing to wait for");
                cam.ShootManualFocus();
                cam.ShootManualFocus();
                Assert.IsTrue(cam.WaitForDownloads(2, DownloadTimeout), "the two shots' downloads within {0}", DownloadTimeout);
                Assert.AreEqual(2, cam.DownloadCount);
                Assert.IsFalse(cam.WaitForDownloads(1, TimeSpan.FromMilliseconds(300)), "no shot since");
                Assert.Throws<ArgumentOutOfRangeException>(() => cam.WaitForDownloads(-1, DownloadTimeout));
            }
        }

        [Test]
        public void ATraceSubscriberGetsPiecesUntilItUnsubscribes()
        {
            var pieces = new List<string>();
            Action<string> take = p => { lock (pieces) pieces.Add(p); };
            Trace.Subscribe(take);
            try
            {
                using (var cam = new Camera())
                {
                }
            }
            finally
            {
                Trace.Unsubscribe(take);
            }
            int seen;
            lock (pieces)
                seen = pieces.Count;
            CollectionAssert.Contains(pieces, Trace.Connected + "\n");
            using (var cam = new Camera())
            {
            }
            lock (pieces)
                Assert.AreEqual(seen, pieces.Count, "pieces after Unsubscribe");
        }

        [Test]
        public void DetachFromASubscriberIsRefusedInsteadOfWaitingForItself()
        {
            var refusals = new List<Exception>();
            Action<string> detach = p =>
            {
                try
                {
                    Trace.Detach();
                }
                catch (Exception e)
                {
                    lock (refusals)
                        refusals.Add(e);
                }
            };
            var pieces = new List<string>();
            Action<string> take = p => { lock (pieces) pieces.Add(p); };
            Trace.Subscribe(detach);
            Trace.Subscribe(take);
            try
            {
                using (var cam = new Camera())
                {
                }
                using (var cam = new Camera())
                {
                }
            }
            finally
            {
                Trace.Unsubscribe(detach);
                Trace.Unsubscribe(take);
            }
            lock (refusals)
            {
                Assert.IsNotEmpty(refusals);
                Assert.IsTrue(refusals.All(e => e is InvalidOperationException), string.Join("; ", refusals));
            }
            lock (pieces)
                Assert.AreEqual(2, pieces.Count(p => p == Trace.Connected + "\n"), "still attached for the second camera");
        }

        [Test]
        public void LinesAreJoinedFromPieces()
        {
            var cases = new[]
            {
                new { Pieces = new[] { "SONY: camera connected\n" }, Lines = new[] { "SONY: camera connected" } },
                new { Pieces = new[] { Trace.FilePrefix, "C:\\a\\b.JPG", "\n" }, Lines = new[] { Trace.FilePrefix + "C:\\a\\b.JPG" } },
                new { Pieces = new[] { "a\nb", "c\n\n", "partial" }, Lines = new[] { "a", "bc", "" } },
            };
            foreach (var c in cases)
            {
                var splitter = new LineSplitter();
                var lines = c.Pieces.SelectMany(p => splitter.Feed(p)).ToArray();
                CollectionAssert.AreEqual(c.Lines, lines, string.Join("|", c.Pieces));
            }
        }

        [Test]
        public void CamerasListsTheModelsWithOrWithoutAnOpenCamera()
        {
            CollectionAssert.AreEqual(Models.All, Camera.Cameras());
            Assert.AreEqual(-1, Native.Sony_GetCameraCount(), "released again");
            using (var cam = new Camera())
            {
                CollectionAssert.AreEqual(Models.All, Camera.Cameras());
                Assert.IsTrue(cam.IsConnected, "still connected");
            }
        }

        [Test]
        public void CamerasAreListedWithSerialsAndOpenedBySerial()
        {
            IList<CameraInfo> cameras = Camera.List();
            CollectionAssert.AreEqual(Models.All, cameras.Select(c => c.Model).ToArray());
            CollectionAssert.AreEqual(new[] { 0, 1, 2 }, cameras.Select(c => c.Position).ToArray());
            Assert.AreEqual(3, cameras.Select(c => c.Serial).Distinct().Count(), "each its own serial");
            Assert.IsTrue(cameras.All(c => !string.IsNullOrEmpty(c.Serial)));
            using (var cam = Camera.WithSerial(cameras[1].Serial))
                Assert.AreEqual(800, cam.Iso, "the second camera's value");
            var e = Assert.Throws<TessarinException>(() => Camera.WithSerial("no such serial"));
            Assert.AreEqual(FailureKind.NoSuchSerial, e.Kind);
            Assert.AreEqual(Failure.NoSuchCamera, e.Reason);
            Assert.AreEqual("no_such_camera", Events.FailureName(e.Reason));
            Assert.AreEqual("Tessarin_ConnectCameraBySerial failed: no camera with serial 'no such serial' (found: " +
                            string.Join(", ", cameras.Select(c => c.Serial)) + ")", e.Message);
            Assert.Throws<ArgumentException>(() => Camera.WithSerial(""));
            Assert.AreEqual(-1, Native.Sony_GetCameraCount(), "released again");
        }

        [Test]
        public void EventsReachEverySubscriberInOrder()
        {
            var seen = new List<CameraEvent>();
            Action<CameraEvent> add = e => { lock (seen) seen.Add(e); };
            Events.Subscribe(add);
            try
            {
                using (var cam = new Camera(null, scratch))
                    cam.ShootManualFocus(true, DownloadTimeout);
            }
            finally
            {
                Events.Unsubscribe(add);
            }
            lock (seen)
            {
                EventKind[] kinds = seen.Select(e => e.Kind).ToArray();
                Assert.AreEqual(EventKind.Connected, kinds[0], string.Join(", ", seen));
                CameraEvent done = seen.First(e => e.Kind == EventKind.DownloadCompleted);
                Assert.AreEqual(1, done.Count);
                Assert.AreEqual(scratch, Path.GetDirectoryName(done.Path), "the full path the camera reported");
                Assert.IsTrue(File.Exists(done.Path), done.Path);
                Assert.Less(Array.IndexOf(kinds, EventKind.Captured), Array.IndexOf(kinds, EventKind.DownloadCompleted));
            }
        }

        [Test]
        public void OneOpenCameraPerProcess()
        {
            var first = new Camera();
            try
            {
                Assert.Throws<InvalidOperationException>(() => new Camera());
                Assert.IsTrue(first.IsConnected, "the refused second one left the first alone");
            }
            finally
            {
                first.Dispose();
            }
            first.Dispose();
            Assert.Throws<ObjectDisposedException>(() => first.Shoot());
            using (var second = new Camera(Models.Omega))
                Assert.AreEqual(800, second.Iso);
        }

        [Test]
        public void EveryCameraCallNamesTheFailureWhenNotConnected()
        {
            var calls = new Dictionary<string, Action<Camera>>
            {
                { "Sony_Shoot", c => c.Shoot() },
                { "Sony_ShootMF", c => c.ShootManualFocus() },
                { "Sony_AutoFocusPulse", c => c.FocusPulse() },
                { "Sony_SetSavePath", c => c.SetSaveFolder(scratch) },
                { "Sony_GetIsoRaw", c => { int unused = c.Iso; } },
                { "Sony_SetIso", c => c.Iso = 400 },
                { "Sony_GetFocusMode", c => { FocusMode unused = c.FocusMode; } },
                { "Sony_SetFocusMode", c => c.FocusMode = FocusMode.Manual },
                { "Sony_GetApertureRaw", c => { int unused = c.ApertureRaw; } },
                { "Sony_GetShutterSpeedRaw", c => { int unused = c.ShutterSpeedRaw; } },
            };
            using (var cam = new Camera())
            {
                Native.Sony_Disconnect(); // as if the link had gone
                Assert.IsFalse(cam.IsConnected);
                foreach (KeyValuePair<string, Action<Camera>> call in calls)
                {
                    var e = Assert.Throws<TessarinException>(() => call.Value(cam), call.Key);
                    Assert.AreEqual(FailureKind.NotConnected, e.Kind, call.Key);
                    Assert.AreEqual(call.Key, e.Operation);
                    Assert.AreEqual(call.Key + " failed: not connected to a camera", e.Message);
                }
            }
        }

        [Test]
        public void ConnectByModelMissNamesTheModelsFoundAndFreesTheCamera()
        {
            var e = Assert.Throws<TessarinException>(() => new Camera("sim one"));
            Assert.AreEqual(FailureKind.NoSuchModel, e.Kind);
            Assert.AreEqual("Sony_ConnectCameraByModel failed: no camera of model 'sim one' (found: " +
                            string.Join(", ", Models.All) + ")", e.Message);
            Assert.AreEqual(-1, Native.Sony_GetCameraCount(), "released again");
            using (var cam = new Camera(Models.One))
                Assert.IsTrue(cam.IsConnected);
            Assert.Throws<ArgumentException>(() => new Camera(""));
        }
    }
}
