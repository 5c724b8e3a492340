<?php $a = "x $b[k] {$c->d["e"]} ${f}"; $g = <<<EOT
$h {$i}
  EOT;
$j = <<<'N'
raw $k
N;
`ls $l`; # c ?> html <?= $m ?>
