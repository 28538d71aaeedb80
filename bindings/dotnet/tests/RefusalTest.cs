// Tessarin.Camera against a camera that refuses every shutter command and never applies a
// written setting (refusing.json).
using System;
using NUnit.Framework;

namespace Tessarin.Tests
{
    [TestFixture]
    public class RefusalTest
    {
        [Test]
        public void RefusedShotsThrowAndAreNotWaitedFor()
        {
            using (var cam = new Camera())
            {
                var e = Assert.Throws<TessarinException>(() => cam.Shoot());
                Assert.AreEqual(FailureKind.Refused, e.Kind);
                Assert.AreEqual("Sony_Shoot failed: the camera refused the shot (SDK code 0x00008402)", e.Message);
                Assert.AreEqual(Failure.SdkRefused, e.Reason);
                Assert.AreEqual(0x8402u, e.SdkCode);
                e = Assert.Throws<TessarinException>(() => cam.ShootManualFocus());
                Assert.AreEqual(FailureKind.Refused, e.Kind);
                Assert.AreEqual("Sony_ShootMF", e.Operation);
                Assert.Throws<InvalidOperationException>(() => cam.WaitForDownload(TimeSpan.FromSeconds(15)), "no shot was taken");
                cam.FocusPulse(); // the half-press is a property write, not a command
                Assert.AreEqual(0, cam.CapturedCount);
            }
        }

        [Test]
        public void UnconfirmedWriteIsNotConfirmed()
        {
            using (var cam = new Camera())
            {
                var e = Assert.Throws<TessarinException>(() => cam.Iso = 400);
                Assert.AreEqual(FailureKind.NotConfirmed, e.Kind);
                Assert.AreEqual(Failure.NotConfirmed, e.Reason);
                Assert.AreEqual("Sony_SetIso failed: the camera did not confirm ISO 400", e.Message);
                Assert.AreEqual(100, cam.Iso);
            }
        }
    }
}
