// Tessarin.Camera against a camera that never applies a written setting and loses its link
// 0.8 s after each connect (losing_link.json): within a write's wait of about 2 s.
using System;
using NUnit.Framework;

namespace Tessarin.Tests
{
    [TestFixture]
    public class LinkLossTest
    {
        [Test]
        public void AWriteWhoseLinkGoesDuringItsWaitIsNotConnected()
        {
            using (var cam = new Camera())
            {
                // On a slow machine the link may go before the write: that ends the same.
                var e = Assert.Throws<TessarinException>(() => cam.Iso = 400);
                Assert.AreEqual(FailureKind.NotConnected, e.Kind, e.Message);
                Assert.AreEqual("Sony_SetIso", e.Operation);
            }
        }
    }
}
