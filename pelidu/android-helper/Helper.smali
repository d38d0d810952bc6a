# The helper the debug bridge client pushes to a device and runs there with app_process:
#
#   shot <width> <quality>   the screen capture tool's raw output on standard input, written
#                            back as a JPEG at most <width> pixels wide
#   apps [all]               one line per installed app a person can start (every app with
#                            "all"): package TAB system flag TAB label
#   icon <pkg> <size>        the package's icon as a PNG of size by size pixels
#
# A command that succeeds flushes standard output and exits with 0; a failure leaves standard
# output without a picture or a list (an exception's trace goes to standard error), and an
# unknown command prints the usage to standard error and exits with 2.
#
# It is kept in Dalvik assembly so that the packaged assembler builds it with no Android
# platform library at hand: every framework class below is only named, and resolved on the
# device. No debug information is written, so the file stays small and its bytes (and with
# them its name on the device) change only when the program does.

.class public final Lpelidu/Helper;
.super Ljava/lang/Object;


.method public static main([Ljava/lang/String;)V
    .registers 6

    array-length v0, p0

    # The picture needs no system context: it is only pixels in, JPEG out.
    const/4 v1, 0x3
    if-lt v0, v1, :not_shot
    const/4 v1, 0x0
    aget-object v1, p0, v1
    const-string v2, "shot"
    invoke-virtual {v2, v1}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v2
    if-eqz v2, :not_shot
    const/4 v1, 0x1
    aget-object v1, p0, v1
    invoke-static {v1}, Ljava/lang/Integer;->parseInt(Ljava/lang/String;)I
    move-result v1
    const/4 v2, 0x2
    aget-object v2, p0, v2
    invoke-static {v2}, Ljava/lang/Integer;->parseInt(Ljava/lang/String;)I
    move-result v2
    invoke-static {v1, v2}, Lpelidu/Helper;->shot(II)V
    invoke-static {}, Lpelidu/Helper;->finish()V
    return-void

    :not_shot
    invoke-static {}, Lpelidu/Helper;->packageManager()Landroid/content/pm/PackageManager;
    move-result-object v3
    if-lez v0, :usage
    const/4 v1, 0x0
    aget-object v1, p0, v1

    const-string v2, "apps"
    invoke-virtual {v2, v1}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v2
    if-eqz v2, :not_apps
    const/4 v2, 0x0
    const/4 v4, 0x2
    if-lt v0, v4, :list
    const/4 v4, 0x1
    aget-object v4, p0, v4
    const-string v2, "all"
    invoke-virtual {v2, v4}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v2
    :list
    invoke-static {v3, v2}, Lpelidu/Helper;->apps(Landroid/content/pm/PackageManager;Z)V
    invoke-static {}, Lpelidu/Helper;->finish()V
    return-void

    :not_apps
    const/4 v4, 0x3
    if-lt v0, v4, :usage
    const-string v2, "icon"
    invoke-virtual {v2, v1}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v2
    if-eqz v2, :usage
    const/4 v4, 0x1
    aget-object v4, p0, v4
    const/4 v2, 0x2
    aget-object v2, p0, v2
    invoke-static {v2}, Ljava/lang/Integer;->parseInt(Ljava/lang/String;)I
    move-result v2
    invoke-static {v3, v4, v2}, Lpelidu/Helper;->icon(Landroid/content/pm/PackageManager;Ljava/lang/String;I)V
    invoke-static {}, Lpelidu/Helper;->finish()V
    return-void

    :usage
    sget-object v0, Ljava/lang/System;->err:Ljava/io/PrintStream;
    const-string v1, "usage: apps [all] | icon <pkg> <size> | shot <width> <quality>"
    invoke-virtual {v0, v1}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    invoke-virtual {v0}, Ljava/io/PrintStream;->flush()V
    const/4 v0, 0x2
    invoke-static {v0}, Ljava/lang/System;->exit(I)V
    return-void
.end method


# NB: the exit is explicit: once the system context exists, threads of the framework keep the
# process alive after main returns.
.method private static finish()V
    .registers 1

    sget-object v0, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v0}, Ljava/io/PrintStream;->flush()V
    const/4 v0, 0x0
    invoke-static {v0}, Ljava/lang/System;->exit(I)V
    return-void
.end method


# The package manager of the system context. A process started by app_process has no context
# of its own; the activity thread's system one is reached by reflection, as it is not public.
.method private static packageManager()Landroid/content/pm/PackageManager;
    .registers 5

    invoke-static {}, Landroid/os/Looper;->prepareMainLooper()V

    const-string v0, "android.app.ActivityThread"
    invoke-static {v0}, Ljava/lang/Class;->forName(Ljava/lang/String;)Ljava/lang/Class;
    move-result-object v0
    const/4 v2, 0x0
    new-array v2, v2, [Ljava/lang/Class;
    const/4 v4, 0x0
    new-array v4, v4, [Ljava/lang/Object;

    const-string v1, "systemMain"
    invoke-virtual {v0, v1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v1
    const/4 v3, 0x0
    invoke-virtual {v1, v3, v4}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v3

    const-string v1, "getSystemContext"
    invoke-virtual {v0, v1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v1
    invoke-virtual {v1, v3, v4}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    check-cast v0, Landroid/content/Context;

    invoke-virtual {v0}, Landroid/content/Context;->getPackageManager()Landroid/content/pm/PackageManager;
    move-result-object v0
    return-object v0
.end method


# Standard input read to its end: the raw capture of a 4K screen is 33 MB, so the buffer starts
# at 8 MB and grows from there.
.method private static readAll(Ljava/io/InputStream;)[B
    .registers 5

    new-instance v0, Ljava/io/ByteArrayOutputStream;
    const v1, 0x800000
    invoke-direct {v0, v1}, Ljava/io/ByteArrayOutputStream;-><init>(I)V
    const v1, 0x10000
    new-array v1, v1, [B
    const/4 v3, 0x0

    :read
    invoke-virtual {p0, v1}, Ljava/io/InputStream;->read([B)I
    move-result v2
    if-ltz v2, :done
    invoke-virtual {v0, v1, v3, v2}, Ljava/io/ByteArrayOutputStream;->write([BII)V
    goto :read

    :done
    invoke-virtual {v0}, Ljava/io/ByteArrayOutputStream;->toByteArray()[B
    move-result-object v0
    return-object v0
.end method


# The capture tool's raw output is three little-endian words (width, height, pixel format),
# on newer systems a fourth (the colour space), then the rows of pixels: two bytes each in
# format 4 (RGB 565), four in every other.
.method private static shot(II)V
    .registers 16
    # p0 (v14) is the width asked for, p1 (v15) the JPEG quality.

    sget-object v0, Ljava/lang/System;->in:Ljava/io/InputStream;
    invoke-static {v0}, Lpelidu/Helper;->readAll(Ljava/io/InputStream;)[B
    move-result-object v0
    array-length v1, v0

    # v3 width, v4 height, v5 format; an input too short for them reads as 0x0 and is refused.
    const/4 v3, 0x0
    const/4 v4, 0x0
    const/4 v5, 0x0
    const/16 v6, 0xc
    if-lt v1, v6, :header_read
    invoke-static {v0}, Ljava/nio/ByteBuffer;->wrap([B)Ljava/nio/ByteBuffer;
    move-result-object v2
    sget-object v6, Ljava/nio/ByteOrder;->LITTLE_ENDIAN:Ljava/nio/ByteOrder;
    invoke-virtual {v2, v6}, Ljava/nio/ByteBuffer;->order(Ljava/nio/ByteOrder;)Ljava/nio/ByteBuffer;
    const/4 v6, 0x0
    invoke-virtual {v2, v6}, Ljava/nio/ByteBuffer;->getInt(I)I
    move-result v3
    const/4 v6, 0x4
    invoke-virtual {v2, v6}, Ljava/nio/ByteBuffer;->getInt(I)I
    move-result v4
    const/16 v6, 0x8
    invoke-virtual {v2, v6}, Ljava/nio/ByteBuffer;->getInt(I)I
    move-result v5
    :header_read

    # v6 bytes per pixel.
    const/4 v6, 0x4
    if-ne v5, v6, :pixel_size_known
    const/4 v6, 0x2
    :pixel_size_known

    # The header is what the pixels leave of the input, counted in 64 bits so that no width
    # and height can overflow into a plausible size; it must be 12 or 16 bytes.
    if-lez v3, :unexpected
    if-lez v4, :unexpected
    int-to-long v7, v3
    int-to-long v9, v4
    mul-long/2addr v7, v9
    int-to-long v9, v6
    mul-long/2addr v7, v9
    int-to-long v9, v1
    sub-long/2addr v9, v7
    const-wide/16 v11, 0xc
    cmp-long v13, v9, v11
    if-eqz v13, :expected
    const-wide/16 v11, 0x10
    cmp-long v13, v9, v11
    if-eqz v13, :expected

    :unexpected
    new-instance v7, Ljava/lang/StringBuilder;
    const-string v8, "unexpected screencap: "
    invoke-direct {v7, v8}, Ljava/lang/StringBuilder;-><init>(Ljava/lang/String;)V
    invoke-virtual {v7, v3}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const-string v8, "x"
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7, v4}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const-string v8, " format "
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7, v5}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const-string v8, ", "
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7, v1}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const-string v8, " bytes"
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v8
    new-instance v7, Ljava/lang/IllegalArgumentException;
    invoke-direct {v7, v8}, Ljava/lang/IllegalArgumentException;-><init>(Ljava/lang/String;)V
    throw v7

    :expected
    # v9 the header's length, v10 the bitmap, filled from the bytes after the header.
    long-to-int v9, v9
    sget-object v10, Landroid/graphics/Bitmap$Config;->ARGB_8888:Landroid/graphics/Bitmap$Config;
    const/4 v11, 0x2
    if-ne v6, v11, :config_chosen
    sget-object v10, Landroid/graphics/Bitmap$Config;->RGB_565:Landroid/graphics/Bitmap$Config;
    :config_chosen
    invoke-static {v3, v4, v10}, Landroid/graphics/Bitmap;->createBitmap(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;
    move-result-object v10
    sub-int v11, v1, v9
    invoke-static {v0, v9, v11}, Ljava/nio/ByteBuffer;->wrap([BII)Ljava/nio/ByteBuffer;
    move-result-object v11
    invoke-virtual {v10, v11}, Landroid/graphics/Bitmap;->copyPixelsFromBuffer(Ljava/nio/Buffer;)V

    # Wider than asked: scaled with filtering to the width, the height in proportion (at least 1).
    if-le v3, p0, :sized
    int-to-long v11, v4
    int-to-long v7, p0
    mul-long/2addr v11, v7
    int-to-long v7, v3
    div-long/2addr v11, v7
    long-to-int v11, v11
    const/4 v7, 0x1
    if-ge v11, v7, :height_known
    move v11, v7
    :height_known
    invoke-static {v10, p0, v11, v7}, Landroid/graphics/Bitmap;->createScaledBitmap(Landroid/graphics/Bitmap;IIZ)Landroid/graphics/Bitmap;
    move-result-object v10
    :sized

    new-instance v7, Ljava/io/BufferedOutputStream;
    sget-object v8, Ljava/lang/System;->out:Ljava/io/PrintStream;
    const v9, 0x10000
    invoke-direct {v7, v8, v9}, Ljava/io/BufferedOutputStream;-><init>(Ljava/io/OutputStream;I)V
    sget-object v8, Landroid/graphics/Bitmap$CompressFormat;->JPEG:Landroid/graphics/Bitmap$CompressFormat;
    invoke-virtual {v10, v8, p1, v7}, Landroid/graphics/Bitmap;->compress(Landroid/graphics/Bitmap$CompressFormat;ILjava/io/OutputStream;)Z
    invoke-virtual {v7}, Ljava/io/BufferedOutputStream;->flush()V
    return-void
.end method


# Packages with an activity a launcher shows: the phone's launcher or the television's.
.method private static launchable(Landroid/content/pm/PackageManager;)Ljava/util/Set;
    .registers 4

    new-instance v0, Ljava/util/HashSet;
    invoke-direct {v0}, Ljava/util/HashSet;-><init>()V
    const-string v1, "android.intent.category.LAUNCHER"
    invoke-static {p0, v0, v1}, Lpelidu/Helper;->addLaunchers(Landroid/content/pm/PackageManager;Ljava/util/Set;Ljava/lang/String;)V
    const-string v1, "android.intent.category.LEANBACK_LAUNCHER"
    invoke-static {p0, v0, v1}, Lpelidu/Helper;->addLaunchers(Landroid/content/pm/PackageManager;Ljava/util/Set;Ljava/lang/String;)V
    return-object v0
.end method


.method private static addLaunchers(Landroid/content/pm/PackageManager;Ljava/util/Set;Ljava/lang/String;)V
    .registers 5

    new-instance v0, Landroid/content/Intent;
    const-string v1, "android.intent.action.MAIN"
    invoke-direct {v0, v1}, Landroid/content/Intent;-><init>(Ljava/lang/String;)V
    invoke-virtual {v0, p2}, Landroid/content/Intent;->addCategory(Ljava/lang/String;)Landroid/content/Intent;
    const/4 v1, 0x0
    invoke-virtual {p0, v0, v1}, Landroid/content/pm/PackageManager;->queryIntentActivities(Landroid/content/Intent;I)Ljava/util/List;
    move-result-object v0
    invoke-interface {v0}, Ljava/util/List;->iterator()Ljava/util/Iterator;
    move-result-object v0

    :next
    invoke-interface {v0}, Ljava/util/Iterator;->hasNext()Z
    move-result v1
    if-eqz v1, :done
    invoke-interface {v0}, Ljava/util/Iterator;->next()Ljava/lang/Object;
    move-result-object v1
    check-cast v1, Landroid/content/pm/ResolveInfo;
    iget-object v1, v1, Landroid/content/pm/ResolveInfo;->activityInfo:Landroid/content/pm/ActivityInfo;
    if-eqz v1, :next
    iget-object v1, v1, Landroid/content/pm/ActivityInfo;->packageName:Ljava/lang/String;
    invoke-interface {p1, v1}, Ljava/util/Set;->add(Ljava/lang/Object;)Z
    goto :next

    :done
    return-void
.end method


# One line per app, in the package manager's order, written as UTF-8 in one piece.
.method private static apps(Landroid/content/pm/PackageManager;Z)V
    .registers 8
    # p0 (v6) is the package manager, p1 (v7) whether every app is listed.

    invoke-static {p0}, Lpelidu/Helper;->launchable(Landroid/content/pm/PackageManager;)Ljava/util/Set;
    move-result-object v0
    new-instance v1, Ljava/lang/StringBuilder;
    invoke-direct {v1}, Ljava/lang/StringBuilder;-><init>()V
    const/4 v2, 0x0
    invoke-virtual {p0, v2}, Landroid/content/pm/PackageManager;->getInstalledApplications(I)Ljava/util/List;
    move-result-object v2
    invoke-interface {v2}, Ljava/util/List;->iterator()Ljava/util/Iterator;
    move-result-object v2

    :next
    invoke-interface {v2}, Ljava/util/Iterator;->hasNext()Z
    move-result v3
    if-eqz v3, :write
    invoke-interface {v2}, Ljava/util/Iterator;->next()Ljava/lang/Object;
    move-result-object v3
    check-cast v3, Landroid/content/pm/ApplicationInfo;
    iget-object v4, v3, Landroid/content/pm/ApplicationInfo;->packageName:Ljava/lang/String;
    if-nez p1, :listed
    invoke-interface {v0, v4}, Ljava/util/Set;->contains(Ljava/lang/Object;)Z
    move-result v5
    if-eqz v5, :next

    :listed
    invoke-virtual {v1, v4}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const/16 v5, 0x9
    invoke-virtual {v1, v5}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    # The system flag is the lowest bit of the application's flags.
    iget v5, v3, Landroid/content/pm/ApplicationInfo;->flags:I
    and-int/lit8 v5, v5, 0x1
    invoke-virtual {v1, v5}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const/16 v5, 0x9
    invoke-virtual {v1, v5}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    invoke-virtual {p0, v3}, Landroid/content/pm/PackageManager;->getApplicationLabel(Landroid/content/pm/ApplicationInfo;)Ljava/lang/CharSequence;
    move-result-object v5
    invoke-static {v5}, Lpelidu/Helper;->oneLine(Ljava/lang/CharSequence;)Ljava/lang/String;
    move-result-object v5
    invoke-virtual {v1, v5}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const/16 v5, 0xa
    invoke-virtual {v1, v5}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    goto :next

    :write
    invoke-virtual {v1}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v1
    const-string v2, "UTF-8"
    invoke-virtual {v1, v2}, Ljava/lang/String;->getBytes(Ljava/lang/String;)[B
    move-result-object v1
    sget-object v2, Ljava/lang/System;->out:Ljava/io/PrintStream;
    const/4 v3, 0x0
    array-length v4, v1
    invoke-virtual {v2, v1, v3, v4}, Ljava/io/PrintStream;->write([BII)V
    return-void
.end method


# A label on one line: the control characters U+0000 to U+001F (a tab or a line feed would
# break the line's fields) become spaces.
.method private static oneLine(Ljava/lang/CharSequence;)Ljava/lang/String;
    .registers 6

    if-nez p0, :present
    const-string v0, ""
    return-object v0

    :present
    invoke-interface {p0}, Ljava/lang/CharSequence;->toString()Ljava/lang/String;
    move-result-object v0
    invoke-virtual {v0}, Ljava/lang/String;->toCharArray()[C
    move-result-object v0
    array-length v1, v0
    const/4 v2, 0x0
    const/16 v4, 0x20

    :next
    if-ge v2, v1, :done
    aget-char v3, v0, v2
    if-ge v3, v4, :kept
    aput-char v4, v0, v2
    :kept
    add-int/lit8 v2, v2, 0x1
    goto :next

    :done
    new-instance v1, Ljava/lang/String;
    invoke-direct {v1, v0}, Ljava/lang/String;-><init>([C)V
    return-object v1
.end method


.method private static icon(Landroid/content/pm/PackageManager;Ljava/lang/String;I)V
    .registers 8
    # p0 (v5) is the package manager, p1 (v6) the package, p2 (v7) the size.

    invoke-virtual {p0, p1}, Landroid/content/pm/PackageManager;->getApplicationIcon(Ljava/lang/String;)Landroid/graphics/drawable/Drawable;
    move-result-object v0
    sget-object v1, Landroid/graphics/Bitmap$Config;->ARGB_8888:Landroid/graphics/Bitmap$Config;
    invoke-static {p2, p2, v1}, Landroid/graphics/Bitmap;->createBitmap(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;
    move-result-object v1
    new-instance v2, Landroid/graphics/Canvas;
    invoke-direct {v2, v1}, Landroid/graphics/Canvas;-><init>(Landroid/graphics/Bitmap;)V
    const/4 v3, 0x0
    invoke-virtual {v0, v3, v3, p2, p2}, Landroid/graphics/drawable/Drawable;->setBounds(IIII)V
    invoke-virtual {v0, v2}, Landroid/graphics/drawable/Drawable;->draw(Landroid/graphics/Canvas;)V
    sget-object v2, Landroid/graphics/Bitmap$CompressFormat;->PNG:Landroid/graphics/Bitmap$CompressFormat;
    const/16 v3, 0x64
    sget-object v4, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v1, v2, v3, v4}, Landroid/graphics/Bitmap;->compress(Landroid/graphics/Bitmap$CompressFormat;ILjava/io/OutputStream;)Z
    return-void
.end method
