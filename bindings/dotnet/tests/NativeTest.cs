// Tessarin.Native against the shipped library and the cameras of cameras.json.
using System;
using NUnit.Framework;

namespace Tessarin.Tests
{
    static class Models
    {
        public const string One = "Sim One";
        public const string Omega = "Sim Ω 📷";
        public const string Long = "Sim Größe 日本 with a model name longer than the sixty-four characters of a first buffer";
        public static readonly string[] All = { One, Omega, Long };
    }

    [TestFixture]
    public class NativeTest
    {
        [SetUp]
        [TearDown]
        public void Release()
        {
            Native.Sony_Release();
        }

        static char[] Filled(int length)
        {
            char[] buffer = new char[length];
            for (int i = 0; i < length; i++)
                buffer[i] = '#';
            return buffer;
        }

        [Test]
        public void UninitialisedLibraryFailsPlainly()
        {
            Assert.AreEqual(-1, Native.Sony_GetCameraCount());
            char[] buffer = Filled(8);
            Assert.IsFalse(Native.Sony_GetCameraModelAt(0, buffer, buffer.Length));
            Assert.AreEqual(new string('#', 8), new string(buffer), "buffer untouched");
            Assert.IsFalse(Native.Sony_ConnectFirstCamera());
            Assert.IsFalse(Native.Sony_IsConnected());
            Assert.IsFalse(Native.Sony_Shoot());
            Assert.IsFalse(Native.Sony_SetIso(800));
            Assert.AreEqual(-1, Native.Sony_GetIsoRaw());
            Assert.AreEqual(0, Native.Sony_GetCapturedCount());
            Assert.AreEqual(0, Native.Sony_GetDownloadCount());
        }

        [Test]
        public void ModelNamesRoundTripThroughUtf16()
        {
            Assert.IsTrue(Native.Sony_Initialize());
            Assert.AreEqual(Models.All.Length, Native.Sony_GetCameraCount());
            for (int i = 0; i < Models.All.Length; i++)
            {
                char[] buffer = new char[256];
                Assert.IsTrue(Native.Sony_GetCameraModelAt(i, buffer, buffer.Length));
                Assert.AreEqual(Models.All[i], new string(buffer, 0, Array.IndexOf(buffer, '\0')));
            }
            Assert.IsFalse(Native.Sony_GetCameraModelAt(Models.All.Length, new char[8], 8), "past the last camera");
        }

        // The length counts UTF-16 units, the NUL included; a cut name is not an error, even
        // when it splits the camera emoji's surrogate pair (8).
        [TestCase(1)]
        [TestCase(6)]
        [TestCase(8)]
        [TestCase(9)]
        public void ModelNameIsCutToTheBufferLengthInCharacters(int length)
        {
            Assert.IsTrue(Native.Sony_Initialize());
            char[] buffer = Filled(16);
            Assert.IsTrue(Native.Sony_GetCameraModelAt(1, buffer, length));
            string expected = Models.Omega.Substring(0, length - 1) + "\0" + new string('#', 16 - length);
            Assert.AreEqual(expected, new string(buffer));
        }

        [Test]
        public void ConnectByModelTakesUtf16()
        {
            Assert.IsTrue(Native.Sony_Initialize());
            Assert.IsFalse(Native.Sony_ConnectCameraByModel(""));
            Assert.IsFalse(Native.Sony_ConnectCameraByModel(null));
            Assert.IsFalse(Native.Sony_ConnectCameraByModel("Sim"), "a prefix is no match");
            Assert.IsTrue(Native.Sony_ConnectCameraByModel(Models.Omega));
            Assert.AreEqual(800, Native.Sony_GetIsoRaw(), "the second camera's ISO");
            Assert.AreEqual(0, Native.Sony_GetFocusMode(), "the second camera focuses manually");
            Assert.IsTrue(Native.Sony_SetIso(0xFFFFFE));
            Assert.AreEqual(0xFFFFFE, Native.Sony_GetIsoRaw());
            Assert.IsFalse(Native.Sony_SetIso(0x80000001u), "out of range");
            Assert.AreEqual(0xFFFFFE, Native.Sony_GetIsoRaw());
        }
    }
}
