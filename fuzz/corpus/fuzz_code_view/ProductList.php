<?php
// The demo catalogue: the picture names are the supplier's own.
$pictures = ['shears.gif', 'ladle.gif'];
?>
<img src="caidao.gif" alt="">
<select class="x-select" <?php echo $disabled ? 'disabled' : ''; ?>>
<?php foreach ($pictures as $picture): ?>
    <option><?php echo htmlspecialchars($picture); ?></option>
<?php endforeach; ?>
</select>
