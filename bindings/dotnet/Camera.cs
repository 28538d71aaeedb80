// A small wrapper over Native: one connection as an IDisposable, failures as exceptions.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Threading;

namespace Tessarin
{
    /// <summary>The focus mode as the library reports it.</summary>
    public enum FocusMode
    {
        /// <summary>Manual focus (camera value 2).</summary>
        Manual = 0,
        /// <summary>Autofocus (camera value 1).</summary>
        Auto = 1,
        /// <summary>Any other camera value; it can be read, not set.</summary>
        Other = 2,
    }

    /// <summary>What went wrong, for a <see cref="TessarinException"/>.</summary>
    public enum FailureKind
    {
        /// <summary>The camera SDK could not be started or could not list the cameras.</summary>
        Sdk,
        /// <summary>No camera is attached.</summary>
        NoCamera,
        /// <summary>No attached camera has the model asked for.</summary>
        NoSuchModel,
        /// <summary>The connection is not live: the camera dropped it, or it was closed.</summary>
        NotConnected,
        /// <summary>The camera or its SDK refused, or did not confirm in time.</summary>
        Refused,
    }

    /// <summary>A library call failed. <see cref="Operation"/> names the native function.</summary>
    public class TessarinException : Exception
    {
        public TessarinException(string operation, FailureKind kind, string detail)
            : base(operation + " failed: " + detail)
        {
            Operation = operation;
            Kind = kind;
        }

        /// <summary>The native function that failed, for example <c>Sony_Shoot</c>.</summary>
        public string Operation { get; }

        public FailureKind Kind { get; }
    }

    /// <summary>
    /// One camera connection: the constructor initialises the SDK and connects, <see cref="Dispose"/>
    /// disconnects and releases it. The library holds one connection per process, so only one
    /// <c>Camera</c> can be open at a time; use it from one thread at a time, and do not mix it
    /// with calls to <see cref="Native"/> that change the library's state.
    /// </summary>
    public sealed class Camera : IDisposable
    {
        /// <summary>The highest ISO value <see cref="Iso"/> accepts.</summary>
        public const int IsoMax = 0xFFFFFE;

        const int PollMilliseconds = 20;
        const int FirstModelBuffer = 64;
        const int MaxModelBuffer = 4096;

        static readonly object Slot = new object();
        static Camera open;

        bool disposed;
        bool shotTaken;
        int expectedDownloads;

        /// <summary>Connects to the first attached camera.</summary>
        public Camera() : this(null)
        {
        }

        /// <summary>Connects to the first camera whose model is exactly <paramref name="model"/>, or the first camera when it is null.</summary>
        public Camera(string model)
        {
            if (model != null && model.Length == 0)
                throw new ArgumentException("the model name is empty", nameof(model));
            lock (Slot)
            {
                if (open != null)
                    throw new InvalidOperationException("a Camera is already open in this process (the library holds one connection); dispose it first");
                if (!Native.Sony_Initialize())
                    throw new TessarinException("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                bool connected = model == null ? Native.Sony_ConnectFirstCamera() : Native.Sony_ConnectCameraByModel(model);
                if (!connected)
                {
                    TessarinException fault;
                    try
                    {
                        fault = ConnectFault(model);
                    }
                    finally
                    {
                        Native.Sony_Release();
                    }
                    throw fault;
                }
                open = this;
            }
        }

        /// <summary>
        /// The model names of the attached cameras, by position; null at a position whose name could
        /// not be read. Starts and releases the SDK for the call when no <c>Camera</c> is open.
        /// </summary>
        public static IList<string> Cameras()
        {
            lock (Slot)
            {
                bool own = open == null;
                if (own && !Native.Sony_Initialize())
                    throw new TessarinException("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                try
                {
                    return ListModels();
                }
                finally
                {
                    if (own)
                        Native.Sony_Release();
                }
            }
        }

        /// <summary>Whether the camera reports the connection as up.</summary>
        public bool IsConnected
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_IsConnected();
            }
        }

        /// <summary>The folder given to <see cref="SetSaveFolder"/> as a full path; null until then.</summary>
        public string SaveFolder { get; private set; }

        /// <summary>Creates <paramref name="path"/> when missing and points the camera's downloads at it.</summary>
        public string SetSaveFolder(string path)
        {
            ThrowIfDisposed();
            if (string.IsNullOrEmpty(path))
                throw new ArgumentException("the save folder is empty", nameof(path));
            string full = Path.GetFullPath(path);
            Directory.CreateDirectory(full);
            if (!Native.Sony_SetSavePath(full))
                throw Failed("Sony_SetSavePath", "the camera refused the save folder " + full);
            SaveFolder = full;
            return full;
        }

        /// <summary>Takes a picture with an autofocus half-press (about 1.5 s). The download comes later: see <see cref="WaitForDownload"/>.</summary>
        public void Shoot()
        {
            ThrowIfDisposed();
            int before = Native.Sony_GetDownloadCount();
            if (!Native.Sony_Shoot())
                throw Failed("Sony_Shoot", "the camera refused the shot");
            Expect(before);
        }

        /// <summary>Takes a picture without a half-press, for manual focus (35 ms).</summary>
        public void ShootManualFocus()
        {
            ThrowIfDisposed();
            int before = Native.Sony_GetDownloadCount();
            if (!Native.Sony_ShootMF())
                throw Failed("Sony_ShootMF", "the camera refused the shot");
            Expect(before);
        }

        /// <summary>Focuses with a 500 ms half-press, without taking a picture.</summary>
        public void FocusPulse()
        {
            ThrowIfDisposed();
            if (!Native.Sony_AutoFocusPulse())
                throw Failed("Sony_AutoFocusPulse", "the camera refused the half-press");
        }

        /// <summary>
        /// Waits until the picture of the last shot has been downloaded: true when it has, false when
        /// <paramref name="timeout"/> passed first (<see cref="Timeout.InfiniteTimeSpan"/> waits without end).
        /// Each shot expects one download more than the counter showed before it, or than the shot
        /// before it expected, so shots taken back to back each wait for their own download.
        /// </summary>
        public bool WaitForDownload(TimeSpan timeout)
        {
            ThrowIfDisposed();
            bool endless = timeout == Timeout.InfiniteTimeSpan;
            if (timeout < TimeSpan.Zero && !endless)
                throw new ArgumentOutOfRangeException(nameof(timeout), "the timeout is negative");
            if (!shotTaken)
                throw new InvalidOperationException("no shot has been taken on this Camera");
            Stopwatch clock = Stopwatch.StartNew();
            while (true)
            {
                if (Native.Sony_GetDownloadCount() >= expectedDownloads)
                    return true;
                TimeSpan left = timeout - clock.Elapsed;
                if (!endless && left <= TimeSpan.Zero)
                    return false;
                int pause = endless ? PollMilliseconds : (int)Math.Min(PollMilliseconds, Math.Ceiling(left.TotalMilliseconds));
                Thread.Sleep(pause);
            }
        }

        /// <summary>ISO in the camera's encoding. Setting it (1 to <see cref="IsoMax"/>) waits up to about 2 s for the camera to confirm.</summary>
        public int Iso
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetIsoRaw", Native.Sony_GetIsoRaw());
            }
            set
            {
                ThrowIfDisposed();
                if (value < 1 || value > IsoMax)
                    throw new ArgumentOutOfRangeException(nameof(value), value, "ISO must be from 1 to " + IsoMax);
                if (!Native.Sony_SetIso((uint)value))
                    throw Failed("Sony_SetIso", "the camera did not confirm ISO " + value);
            }
        }

        /// <summary>The focus mode. Only <see cref="FocusMode.Manual"/> and <see cref="FocusMode.Auto"/> can be set; setting waits for the camera to confirm.</summary>
        public FocusMode FocusMode
        {
            get
            {
                ThrowIfDisposed();
                return (FocusMode)Reading("Sony_GetFocusMode", Native.Sony_GetFocusMode());
            }
            set
            {
                ThrowIfDisposed();
                if (value != FocusMode.Manual && value != FocusMode.Auto)
                    throw new ArgumentException("only Manual and Auto can be set, not " + value, nameof(value));
                if (!Native.Sony_SetFocusMode((int)value))
                    throw Failed("Sony_SetFocusMode", "the camera did not confirm focus mode " + value);
            }
        }

        /// <summary>Aperture in the camera's encoding (low 16 bits).</summary>
        public int ApertureRaw
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetApertureRaw", Native.Sony_GetApertureRaw());
            }
        }

        /// <summary>Shutter speed in the camera's encoding. A value whose 32 bits are all set reads as a failure.</summary>
        public int ShutterSpeedRaw
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetShutterSpeedRaw", Native.Sony_GetShutterSpeedRaw());
            }
        }

        /// <summary>Captures the camera reported since this connection was made.</summary>
        public int CapturedCount
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_GetCapturedCount();
            }
        }

        /// <summary>Downloads completed since this connection was made.</summary>
        public int DownloadCount
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_GetDownloadCount();
            }
        }

        /// <summary>Disconnects and releases the SDK. Safe to repeat.</summary>
        public void Dispose()
        {
            lock (Slot)
            {
                if (disposed)
                    return;
                disposed = true;
                Native.Sony_Disconnect();
                Native.Sony_Release();
                open = null;
            }
        }

        void ThrowIfDisposed()
        {
            if (disposed)
                throw new ObjectDisposedException(nameof(Camera));
        }

        void Expect(int downloadsBefore)
        {
            expectedDownloads = Math.Max(expectedDownloads, downloadsBefore) + 1;
            shotTaken = true;
        }

        // The library answers only false; whether the link was live tells the two causes apart.
        static TessarinException Failed(string operation, string refused)
        {
            if (!Native.Sony_IsConnected())
                return new TessarinException(operation, FailureKind.NotConnected, "not connected to a camera");
            return new TessarinException(operation, FailureKind.Refused, refused);
        }

        static int Reading(string operation, int value)
        {
            if (value == -1)
                throw Failed(operation, "the camera did not answer");
            return value;
        }

        static TessarinException ConnectFault(string model)
        {
            string operation = model == null ? "Sony_ConnectFirstCamera" : "Sony_ConnectCameraByModel";
            if (Native.Sony_GetCameraCount() == 0)
                return new TessarinException(operation, FailureKind.NoCamera, "no camera found");
            if (model != null)
            {
                IList<string> models = ListModels();
                if (!models.Contains(model))
                    return new TessarinException(operation, FailureKind.NoSuchModel,
                        "no camera of model '" + model + "' (found: " + string.Join(", ", models) + ")");
            }
            return new TessarinException(operation, FailureKind.Refused, "the camera did not confirm the connection");
        }

        static IList<string> ListModels()
        {
            int count = Native.Sony_GetCameraCount();
            if (count < 0)
                throw new TessarinException("Sony_GetCameraCount", FailureKind.Sdk, "the camera SDK could not list the cameras");
            var models = new List<string>(count);
            for (int i = 0; i < count; i++)
                models.Add(ModelAt(i));
            return models;
        }

        // The library cuts a long name to the buffer without saying so: a name that fills the
        // buffer is read again with a larger one.
        static string ModelAt(int index)
        {
            for (int capacity = FirstModelBuffer;; capacity *= 4)
            {
                var buffer = new char[capacity];
                if (!Native.Sony_GetCameraModelAt(index, buffer, buffer.Length))
                    return null;
                int length = Array.IndexOf(buffer, '\0');
                if (length < 0)
                    length = capacity;
                if (length < capacity - 1 || capacity >= MaxModelBuffer)
                    return new string(buffer, 0, length);
            }
        }
    }
}
