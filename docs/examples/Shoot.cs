// Connect to the first camera, send its downloads to a folder, take three
// pictures and wait until each one has been downloaded.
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
            using (var camera = new Camera()) // initialise, connect to the first camera
            {
                camera.SetSaveFolder(folder);
                for (int shot = 1; shot <= Shots; shot++)
                {
                    camera.Shoot(); // about 1.5 s; throws TessarinException when refused
                    // The download is counted when the camera reports it, after Shoot returned.
                    if (!camera.WaitForDownload(TimeSpan.FromSeconds(15)))
                    {
                        Console.Error.WriteLine("shot {0}: no download within 15 s", shot);
                        return 1;
                    }
                    Console.WriteLine("shot {0} downloaded (captures counted: {1})", shot, camera.CapturedCount);
                }
                Console.WriteLine("{0} pictures in {1}", Shots, camera.SaveFolder);
            } // disconnected, and the SDK released
        }
        catch (TessarinException e)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
        return 0;
    }
}
