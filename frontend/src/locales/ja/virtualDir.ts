export default {
  title: "仮想フォルダー"
};
