import java.io.File;

// Stands in for the Forge installer in the demo: it makes the version folder that tells the
// Pemberoak installer Forge is present, as the real installer would among much else.
public class ForgeInstaller {
    public static void main(String[] args) throws Exception {
        // The game folder as the installer sees it, from HOME: Java's user.home comes from the
        // password database instead, which would miss a demo's scratch home.
        String home = System.getenv("HOME");
        File game = home == null || home.isEmpty() ? new File(".minecraft") : new File(home, ".minecraft");
        File versions = new File(game, "versions/1.20.1-forge-47.2.0");
        if (!versions.isDirectory() && !versions.mkdirs()) {
            throw new Exception("cannot create " + versions);
        }
        Thread.sleep(1500);  // long enough to see the "Installing Forge..." screen
    }
}
