// The library's camera events and failure reasons (Tessarin's own additions):
// one native event listener shared by everyone who listens, as Trace shares the trace's.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Tessarin
{
    /// <summary>What a <see cref="CameraEvent"/> reports. Kinds may be added: ignore a number you do not know.</summary>
    public enum EventKind
    {
        Connected = 1,
        Disconnected = 2,
        Captured = 3,
        TransferStarted = 4,
        TransferCompleted = 5,
        TransferError = 6,
        DownloadCompleted = 7,
        Warning = 8,
        SdkError = 9,
    }

    /// <summary>Why this thread's last library call failed, as <see cref="Native.Tessarin_GetLastFailure"/> answers.</summary>
    public enum Failure
    {
        None = 0,
        NotInitialised = 1,
        NotConnected = 2,
        BadArgument = 3,
        NoSuchCamera = 4,
        SdkRefused = 5,
        NotConfirmed = 6,
        NoConnectionNotice = 7,
    }

    /// <summary>One notification as the library handled it, copied.</summary>
    public struct CameraEvent
    {
        /// <summary>The kind; a number outside <see cref="EventKind"/> is a kind this binding does not know.</summary>
        public EventKind Kind;
        /// <summary>The captured or download count just after the event (Captured, DownloadCompleted); else -1.</summary>
        public int Count;
        /// <summary>The SDK's code of the notification.</summary>
        public uint Code;
        /// <summary>The file as the SDK reported it (DownloadCompleted, TransferCompleted); else null.</summary>
        public string Path;

        [StructLayout(LayoutKind.Sequential)]
        struct Raw
        {
            public uint Size;
            public int Kind;
            public int Count;
            public uint Code;
            public IntPtr Path;
        }

        /// <summary>Copies the TessarinEvent at <paramref name="cameraEvent"/> (during the listener's call only).</summary>
        public static CameraEvent Read(IntPtr cameraEvent)
        {
            var raw = (Raw)Marshal.PtrToStructure(cameraEvent, typeof(Raw));
            return new CameraEvent
            {
                Kind = (EventKind)raw.Kind,
                Count = raw.Count,
                Code = raw.Code,
                Path = raw.Path == IntPtr.Zero ? null : Marshal.PtrToStringUni(raw.Path),
            };
        }

        public override string ToString()
        {
            return Kind + " count " + Count + " code 0x" + Code.ToString("X8") + (Path == null ? "" : " " + Path);
        }
    }

    /// <summary>
    /// The library's one event listener slot, shared: <see cref="Subscribe"/> hands every event to a subscriber, on
    /// SDK threads, after the library's counters changed. <see cref="Camera"/> takes the files of its shots from it.
    /// </summary>
    public static class Events
    {
        static readonly object Gate = new object();
        static readonly object AttachGate = new object();
        static List<Action<CameraEvent>> subscribers = new List<Action<CameraEvent>>();
        // Kept here while attached: the native side holds only a pointer to its thunk.
        static Native.EventListener attached;

        [ThreadStatic]
        static bool delivering;

        /// <summary>Calls <paramref name="subscriber"/> with every event until <see cref="Unsubscribe"/>; it must not block.</summary>
        public static void Subscribe(Action<CameraEvent> subscriber)
        {
            if (subscriber == null)
                throw new ArgumentNullException(nameof(subscriber));
            lock (AttachGate)
            {
                if (attached == null)
                {
                    var listener = new Native.EventListener(Deliver);
                    Native.Tessarin_SetEventListener(listener, IntPtr.Zero);
                    attached = listener;
                    AppDomain.CurrentDomain.ProcessExit += (sender, e) => Detach();
                }
            }
            lock (Gate)
                subscribers = new List<Action<CameraEvent>>(subscribers) { subscriber };
        }

        /// <summary>Removes <paramref name="subscriber"/>; once this returns it is not running and is not called again.</summary>
        public static void Unsubscribe(Action<CameraEvent> subscriber)
        {
            lock (Gate)
            {
                var rest = new List<Action<CameraEvent>>(subscribers);
                rest.Remove(subscriber);
                subscribers = rest;
            }
        }

        /// <summary>Empties the library's event listener slot; from a subscriber it throws <see cref="InvalidOperationException"/>.</summary>
        public static void Detach()
        {
            if (delivering)
                throw new InvalidOperationException("Events.Detach cannot be called from an event subscriber");
            lock (AttachGate)
            {
                if (attached == null)
                    return;
                Native.Tessarin_SetEventListener(null, IntPtr.Zero);
                attached = null;
            }
        }

        /// <summary>The stable name of a reason ("sdk_refused", ...; "unknown" for another number).</summary>
        public static string FailureName(Failure failure)
        {
            return Marshal.PtrToStringAnsi(Native.Tessarin_FailureName((int)failure));
        }

        static void Deliver(IntPtr cameraEvent, IntPtr context)
        {
            try
            {
                CameraEvent copy = CameraEvent.Read(cameraEvent);
                delivering = true;
                try
                {
                    lock (Gate)
                    {
                        foreach (Action<CameraEvent> subscriber in subscribers)
                        {
                            try
                            {
                                subscriber(copy);
                            }
                            catch (Exception)
                            {
                            }
                        }
                    }
                }
                finally
                {
                    delivering = false;
                }
            }
            catch (Exception)
            {
                // Nothing may unwind into the library.
            }
        }
    }
}
