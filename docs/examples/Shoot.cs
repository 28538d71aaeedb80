// Connect to the first camera, send its downloads to a folder, take three
// pictures and print each one's file once it has been downloaded.
//
//   mono Shoot.exe [FOLDER]      (default ./photos, created when missing)
using System;
using Tessarin;

static class Shoot
{
    const int Shots = 3;

    static int Main(string[] args)
    {
        string folder = args.Length > 0 ? args[0] : "photos";
        try
        {
            // Initialise, connect to the first camera, and send its downloads to the folder.
            using (var camera = new Camera(null, folder))
            {
                for (int shot = 1; shot <= Shots; shot++)
                {
                    // About 1.5 s, then up to 15 s for this shot's own download; throws
                    // TessarinException when the camera refuses or the download does not come.
                    string file = camera.Shoot(true);
                    Console.WriteLine("shot {0}: {1} (captures counted: {2})", shot, file, camera.CapturedCount);
                }
                Console.WriteLine("{0} pictures in {1}", Shots, camera.SaveFolder);
            } // disconnected, and the SDK released
        }
        catch (TessarinException e)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
        catch (DllNotFoundException e)
        {
            Console.Error.WriteLine("Shoot: Tessarin.dll and Cr_Core.dll must be beside Shoot.exe ({0})", e.Message);
            return 1;
        }
        catch (BadImageFormatException e)
        {
            Console.Error.WriteLine("Shoot: Tessarin.dll is 64-bit: build and run Shoot for x64 ({0})", e.Message);
            return 1;
        }
        return 0;
    }
}
